/*
 * Builds throwaway directory trees on disk, reads them back as text and deletes them. The
 * constructor makes a uniquely named root, and the creating methods take paths relative to it and
 * make missing parents themselves, so a nested file needs no earlier call for its directory. They
 * are const because they change only the disk, not the stored root path. The destructor passes
 * that path to the same recursive removal that the free function offers.
 */
#include "tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// $TMPDIR when set, else tmpfs where there is one: large trees are quick there.
fs::path tempBase() {
  if (std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm")) return "/dev/shm";
  return fs::temp_directory_path();
}

}  // namespace

TempTree::TempTree() {
  std::string tmpl = (tempBase() / "cgpropagate-test.XXXXXX").string();
  // mkdtemp overwrites the X's in place, so `tmpl` holds the real name only after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  ::chmod(root_.c_str(), 0755);  // reachable for the unprivileged-user cases
}

namespace {

// Removes `name` in `dirFd` and all below it, relative to descriptors so that
// trees deeper than PATH_MAX go too; gives back rights a test took away.
void removeAt(int dirFd, const char* name) {
  // Without AT_REMOVEDIR this fails on a directory, so success means a file, link, FIFO or socket
  // is already gone.
  if (::unlinkat(dirFd, name, 0) == 0) return;
  ::fchmodat(dirFd, name, 0700, 0);
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  std::vector<std::string> names;
  // The names are collected first, so that no entry is removed while the directory is still being
  // read.
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  for (const std::string& n : names) removeAt(fd, n.c_str());
  ::closedir(d);
  ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

}  // namespace

TempTree::~TempTree() { removeTree(root_); }

void removeTree(const std::string& path) { removeAt(AT_FDCWD, path.c_str()); }

void TempTree::dir(const std::string& rel, mode_t mode) const {
  // Only the last directory gets `mode`; parents made on the way keep the default.
  fs::create_directories(at(rel));
  ::chmod(at(rel).c_str(), mode);
}

void TempTree::file(const std::string& rel, const std::string& content, mode_t mode) const {
  fs::create_directories(fs::path(at(rel)).parent_path());
  // The temporary stream closes at the end of this statement, so a read-only `mode` set afterwards
  // cannot block the write.
  std::ofstream(at(rel), std::ios::binary) << content;
  ::chmod(at(rel).c_str(), mode);
}

void TempTree::link(const std::string& rel, const std::string& target) const {
  fs::create_directories(fs::path(at(rel)).parent_path());
  fs::create_symlink(target, at(rel));
}

void TempTree::fifo(const std::string& rel) const {
  fs::create_directories(fs::path(at(rel)).parent_path());
  if (::mkfifo(at(rel).c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + rel);
}

void TempTree::socket(const std::string& rel) const {
  fs::create_directories(fs::path(at(rel)).parent_path());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = at(rel);
  // An equal size is refused too, which leaves room for the terminating NUL.
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + rel);
  path.copy(addr.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("bind " + rel);
  }
  ::close(fd);
}

std::map<std::string, std::string> TempTree::snapshot() const {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root_).string();
    // Looks at the link itself, so a dangling one is still recorded.
    const fs::file_status st = it->symlink_status();
    switch (st.type()) {
      case fs::file_type::symlink: out[rel] = "-> " + fs::read_symlink(it->path()).string(); break;
      case fs::file_type::directory: out[rel] = "DIR"; break;
      case fs::file_type::fifo: out[rel] = "FIFO"; break;
      case fs::file_type::socket: out[rel] = "SOCKET"; break;
      default: out[rel] = readAll(it->path().string()); break;
    }
    if (st.type() != fs::file_type::symlink) {
      // The mode is printed in decimal: 0644 gives "mode 420".
      out[rel + " @"] = "mode " + std::to_string(static_cast<unsigned>(st.permissions()) & 07777);
    }
  }
  return out;
}

// A file that cannot be opened gives "", just as an empty one does.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // Skips past the inserted text, so it is not searched again: "aa" with "a" to "ab" gives "abab".
  // `from` must not be empty.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}
