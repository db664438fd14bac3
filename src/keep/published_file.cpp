#include "published_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "output.h"
#include "path.h"

namespace {

// Returns a name for a temporary that no one can guess, which the
// collector does not read (it reads names that end in ".prom").
std::string temporaryName(const std::string& file) {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
    // Still unlikely to be taken: the name is tried again where it is.
    const uint64_t now = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] ^= static_cast<unsigned char>(now >> (8 * i));
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string name = "." + file + ".";
  for (const unsigned char b : bytes) name.append(1, kHex[b >> 4]).append(1, kHex[b & 15]);
  return name + ".tmp";
}

// Writes `text` whole into `fd`, with `mode` whatever the umask (0644 for
// the collector's user), and closes it.
Error writeWhole(Fd& fd, const std::string& shown, const std::string& text, mode_t mode) {
  if (::fchmod(fd.get(), mode) != 0) return callError("chmod of " + shown, errno);
  if (const int errnum = writeAll(fd.get(), text)) return sysError(Op::write, shown, errnum);
  if (const int errnum = fd.close()) return sysError(Op::close, shown, errnum);
  return {};
}

}  // namespace

std::string othersCanChange(int dirFd, const std::string& dir) {
  Fd at(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string path = dir;
  const uid_t self = ::geteuid();
  while (at.valid()) {
    struct stat st;
    if (::fstat(at.get(), &st) != 0) return "";
    // A sticky folder lets no one else rename or remove what is not theirs.
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
    if (st.st_uid != 0 && st.st_uid != self) return path + " is owned by uid " + std::to_string(st.st_uid);
    if (othersWrite) return path + " is writable by " + ((st.st_mode & S_IWOTH) != 0 ? "others" : "its group");
    Fd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat above;
    if (!up.valid() || ::fstat(up.get(), &above) != 0 || (above.st_dev == st.st_dev && above.st_ino == st.st_ino)) {
      return "";
    }
    at = std::move(up);
    // Named as given where it can be; a relative name runs out at ".".
    if (path.starts_with('/')) {
      path = dirName(path);
    } else {
      path.append("/..");
    }
  }
  return "";
}

Error PublishedFile::open(std::string dir) {
  dir_ = std::move(dir);
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  failing_ = fd < 0;
  if (fd < 0) return sysError(Op::open, dir_, errno);
  dirFd_ = Fd(fd);
  shared_ = othersCanChange(dirFd_.get(), dir_);
  return {};
}

Error PublishedFile::publish(std::string text, bool always) {
  if (dir_.empty()) return {};
  // A folder that could not be opened is tried again at each look.
  if (!dirFd_.valid()) {
    if (!always) return {};
    if (Error err = open(dir_)) return err;
  }
  if (!always && text == written_) return {};
  Error err = write(text);
  failing_ = static_cast<bool>(err);
  if (!err) written_ = std::move(text);
  return err;
}

Error PublishedFile::remove() {
  if (!dirFd_.valid() || written_.empty()) return {};
  if (::unlinkat(dirFd_.get(), name_.c_str(), 0) != 0 && errno != ENOENT) {
    return callError("unlink of " + joinPath(dir_, name_), errno);
  }
  written_.clear();
  return {};
}

Error PublishedFile::write(const std::string& text) {
  std::string temporary;
  Fd fd;
  // O_EXCL: only a file this call makes is opened, never one found there.
  for (int tries = 0; !fd.valid(); ++tries) {
    temporary = temporaryName(name_);
    fd = Fd(::openat(dirFd_.get(), temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_));
    if (!fd.valid() && (errno != EEXIST || tries == 8)) return sysError(Op::open, joinPath(dir_, temporary), errno);
  }
  const std::string shown = joinPath(dir_, temporary);
  Error err = writeWhole(fd, shown, text, mode_);
  if (!err && ::renameat(dirFd_.get(), temporary.c_str(), dirFd_.get(), name_.c_str()) != 0) {
    err = callError("rename of " + shown, errno);
  }
  if (err) ::unlinkat(dirFd_.get(), temporary.c_str(), 0);
  return err;
}
