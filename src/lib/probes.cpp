#include "probes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <span>

#include "cgroup_tree.h"
#include "controllers.h"
#include "fd.h"
#include "file.h"
#include "path.h"
#include "walk.h"

namespace {

// Reads `numbers` from the start of `text`, each after blanks. Not sscanf,
// which brings a static binary a tenth of its size.
bool readNumbers(std::string_view text, std::span<unsigned long> numbers) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (unsigned long& n : numbers) {
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    const auto [next, ec] = std::from_chars(p, end, n);
    if (ec != std::errc()) return false;
    p = next;
  }
  return true;
}

// The longest cgroup.type the kernel writes is "domain threaded"; past this
// it is no cgroup's type, and reading on would only cost.
constexpr size_t kMaxTypeSize = 64;

}  // namespace

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

RootKind rootKind() {
  RootKind root;
  const Result<std::string> map = readFile("/proc/self/uid_map");
  if (map.err) return root;
  // The line that maps uid 0 inside decides, wherever it stands; the host's
  // own map is the whole range onto itself.
  for (std::string_view rest = map.value; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    unsigned long range[3] = {};  // inside, outside, count
    if (!readNumbers(line, range) || range[0] != 0 || range[2] == 0) continue;
    if (range[1] == 0 && range[2] == 4294967295UL) {
      root.kind = RootKind::host;
    } else {
      root.kind = RootKind::userNamespace;
      root.outsideUid = std::to_string(range[1]);
    }
    return root;
  }
  return root;  // no line maps uid 0: cannot be told
}

bool hasCapability(int cap) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return true;  // cannot be told: no hint blames it
  return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

Owner ownerOf(int dirFd, const char* name) {
  Owner owner;
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return owner;
  owner.known = true;
  owner.uid = st.st_uid;
  owner.gid = st.st_gid;
  owner.mode = st.st_mode & 07777;
  return owner;
}

rlim_t openDescriptors(rlim_t limit) {
  rlim_t open = 0;
  for (rlim_t fd = 0; fd < std::min<rlim_t>(limit, 1 << 16); ++fd) {
    open += ::fcntl(static_cast<int>(fd), F_GETFD) != -1;
  }
  return open;
}

Fate fateOf(int cgroupFd, const std::string& dir) {
  struct stat held, now;
  if (::fstat(cgroupFd, &held) != 0) return Fate::unknown;
  if (::fstatat(AT_FDCWD, dir.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Fate::removed : Fate::unknown;
  }
  return held.st_dev == now.st_dev && held.st_ino == now.st_ino ? Fate::same : Fate::replaced;
}

Result<NameSet> listedIn(int fd, const char* name, const std::string& path) {
  Result<NameSet> res;
  const Result<std::string> file = readFileAt(fd, name, path, kMaxListFileSize);
  if (file.err) {
    res.err = file.err;
    return res;
  }
  for (std::string_view n : splitNames(trimSpace(file.value))) res.value.names_.emplace_back(n);
  std::sort(res.value.names_.begin(), res.value.names_.end());
  return res;
}

Result<size_t> processCount(int cgroupFd, const std::string& dir) {
  Result<size_t> res;
  const Result<std::string> procs = readFileAt(cgroupFd, kProcsFile.data(), joinPath(dir, kProcsFile));
  res.err = procs.err;
  res.value = static_cast<size_t>(std::count(procs.value.begin(), procs.value.end(), '\n'));
  return res;
}

Result<std::string> cgroupType(int cgroupFd, const std::string& dir) {
  Result<std::string> res;
  Result<std::string> type = readFileAt(cgroupFd, kTypeFile.data(), joinPath(dir, kTypeFile), kMaxTypeSize);
  res.err = type.err;
  res.value = trimSpace(type.value);
  return res;
}

bool hasThreadedChild(int cgroupFd) {
  // A descriptor of its own: the walk's has been read to its end.
  const Fd self(::openat(cgroupFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!self.valid()) return false;
  bool threaded = false;
  std::string type;
  forEachEntry(self.get(), [&](const char* name, unsigned char kind) {
    if (threaded) return;
    if (entryType(self.get(), name, kind) != 0 || kind != DT_DIR) return;
    type.assign(name).append("/cgroup.type");
    const Result<std::string> t = readFileAt(self.get(), type.c_str(), "", kMaxTypeSize);
    threaded = !t.err && trimSpace(t.value) == "threaded";
  });
  return threaded;
}
