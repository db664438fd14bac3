#include "hints.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "file.h"
#include "fd.h"
#include "path.h"

namespace {

using Hints = std::vector<std::string>;

std::string hint(std::string_view text) {
  std::string line = "hint: ";
  line.append(text).push_back('\n');
  return line;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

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

// Returns the host's uid of the tool's root when that root is only the root
// of a user namespace, or "" when it is the host's own (or cannot be told).
std::string outsideRoot() {
  const Result<std::string> map = readFile("/proc/self/uid_map");
  unsigned long first[3] = {};  // inside, outside, count
  if (map.err || !readNumbers(map.value, first)) return "";
  if (first[0] != 0 || (first[1] == 0 && first[2] == 4294967295UL)) return "";
  return std::to_string(first[1]);
}

// Advice for a refused access: only a user other than root is told to be root.
Hints refusedHints(const std::string& path) {
  if (::geteuid() != 0) return {hint("access to " + path + " was refused: run the tool as root, on a writable cgroup hierarchy")};
  if (const std::string outside = outsideRoot(); !outside.empty()) {
    return {hint("access to " + path + " was refused to the root of a user namespace (uid " + outside +
                 " outside it), which does not own the cgroup files: run the tool as the host's root")};
  }
  // Enabling cpuset moves the processes below the cgroup, which the kernel
  // refuses to a root that may not change their scheduling.
  if (::prctl(PR_CAPBSET_READ, CAP_SYS_NICE) == 0) {
    return {hint("access to " + path + " was refused to root without CAP_SYS_NICE (a unit's CapabilityBoundingSet=, "
                 "a container's capabilities): enabling cpuset moves the processes below it, which needs it")};
  }
  return {hint("access to " + path + " was refused to root: a security module's policy (SELinux, AppArmor) or the "
               "file's attributes (immutable) refuse it; check them")};
}

// Returns how many descriptors are open now, looking at most at the first `limit`.
rlim_t openDescriptors(rlim_t limit) {
  rlim_t open = 0;
  for (rlim_t fd = 0; fd < std::min<rlim_t>(limit, 1 << 16); ++fd) {
    open += ::fcntl(static_cast<int>(fd), F_GETFD) != -1;
  }
  return open;
}

// `held` is how many directories the walk holds open at the failure.
Hints descriptorHints(int errnum, size_t held) {
  if (errnum == ENFILE) return {hint("the system's table of open files is full (fs.file-max)")};
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return {};
  // Beside standard input, output and error and the walk's directories, the
  // tool holds nothing: whatever else is open came from its caller.
  const rlim_t ours = 3 + held, open = openDescriptors(lim.rlim_cur);
  const rlim_t inherited = open > ours ? open - ours : 0;
  const bool inheritedExplain = inherited > 0 && held + 4 <= lim.rlim_cur;
  const std::string where = held == 0 ? "the tool opens cgroup.controllers before it walks the tree"
                                      : "the walk holds one open directory per level of the tree, " +
                                            std::to_string(held) + " levels here";
  const std::string limit = std::to_string(lim.rlim_cur);
  if (!inheritedExplain) {
    return {hint(where + ", and the limit of open files is " + limit +
                 " (ulimit -n, LimitNOFILE=): raise it above the depth plus 4")};
  }
  return {hint(where + ", and the limit of open files is " + limit + " (ulimit -n, LimitNOFILE=), of which " +
               std::to_string(inherited) + " were taken before it started by descriptors inherited from its caller: "
               "close them there, or raise the limit above the depth plus " + std::to_string(inherited + 4))};
}

Hints controllersHints(const std::string& dir, const Error& err) {
  const std::string file = dir + "/cgroup.controllers";
  switch (err.errnum) {
    case EACCES:
    case EPERM: return refusedHints(file);
    case EMFILE:
    case ENFILE: return descriptorHints(err.errnum, 0);
    case EFBIG:
      return {hint(file + " is longer than the tool takes: the kernel's list is one short line, so something else "
                   "stands in its place")};
    case ELOOP:
      return {hint(file + " is a symbolic link, which the tool never reads through: a real cgroup file is never one, "
                   "so something else stands in its place")};
    case ENOENT:
    case ENOTDIR: break;
    default: return {};
  }
  if (exists(dir)) return {hint(dir + " is not a cgroup v2 directory: it has no cgroup.controllers")};
  const std::string parent(dirName(dir));
  if (!exists(parent + "/cgroup.controllers")) {
    return {hint(parent + " is not a cgroup v2 (unified) hierarchy: the host runs cgroup v1 or a hybrid layout"),
            hint("boot with systemd.unified_cgroup_hierarchy=1 to run the tool")};
  }
  return {hint(dir + " does not exist yet: the kubelet creates it at its start (systemd cgroup driver), "
               "and so does starting the slice unit"),
          hint("run the tool once it exists: after kubepods.slice, as cgpropagate.service does")};
}

// Failures to open, list or examine a directory. Below the root, a directory
// that vanished or became a file or a link is passed over and gets none.
Hints dirHints(const Failure& f, const Error& err) {
  const std::string dir(f.dir);
  switch (err.errnum) {
    case EACCES:
    case EPERM: return refusedHints(dir);
    case EMFILE:
    case ENFILE: return descriptorHints(err.errnum, f.dirFds.size());
    case ENOTDIR:
    case ELOOP:
      return {hint(dir + " is a symbolic link or a file, not a cgroup directory that the kubelet or its slice "
                   "unit made: remove it, and let them make the cgroup")};
    case ENOENT: return {hint(dir + " was removed after its cgroup.controllers was read: run the tool again once it exists")};
    default: return {};
  }
}

// What became of the cgroup that the walk holds open, seen by its path now.
enum class Fate { same, removed, replaced, unknown };

Fate fateOf(int cgroupFd, const std::string& dir) {
  struct stat held, now;
  if (::fstat(cgroupFd, &held) != 0) return Fate::unknown;
  if (::fstatat(AT_FDCWD, dir.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Fate::removed : Fate::unknown;
  }
  return held.st_dev == now.st_dev && held.st_ino == now.st_ino ? Fate::same : Fate::replaced;
}

// Hints for a cgroup that went away; none when it is still the one the walk opened.
Hints goneHints(Fate fate, const std::string& dir) {
  if (fate == Fate::removed) {
    return {hint("the cgroup " + dir + " was removed while the tool ran, as when a pod ends"),
            hint("running again is safe")};
  }
  if (fate == Fate::replaced) {
    return {hint("the cgroup " + dir + " was removed and made again under the same name while the tool ran, "
                 "as when a pod is made anew"),
            hint("running again is safe")};
  }
  return {};
}

using NameList = std::vector<std::string_view>;

// Returns the names of `wanted` that the interface file `name` of the
// directory open at `fd` does not list, or the error of reading it.
Result<NameList> notListed(int fd, const char* name, const std::string& path, const NameList& wanted) {
  Result<NameList> res;
  const Result<std::string> file = readFileAt(fd, name, path);
  if (file.err) {
    res.err = file.err;
    return res;
  }
  const Names have = splitNames(trimSpace(file.value));
  for (std::string_view w : wanted) {
    if (std::find(have.begin(), have.end(), w) == have.end()) res.value.push_back(w);
  }
  return res;
}

std::string joined(const NameList& names) {
  std::string text;
  for (std::string_view n : names) text.append(text.empty() ? "" : " ").append(n);
  return text;
}

// A child whose parent's file was written earlier in this run: which of the
// parent's file and the root's offer no longer holds what is missing.
Hints shrunkHints(const Failure& f, const NameList& missing) {
  const std::string parent(dirName(f.dir));
  const Result<NameList> unset =
      notListed(f.dirFds[f.dirFds.size() - 2], "cgroup.subtree_control", parent + "/cgroup.subtree_control", missing);
  if (unset.err) return {hint("what " + parent + " enables cannot be seen: " + unset.err.msg)};
  if (unset.value.empty()) return {hint(parent + " enables them for its children now: running again is safe")};
  std::string rootDir(f.dir);  // the walk's root is as many levels up as it holds directories above
  for (size_t up = f.dirFds.size() - 1; up > 0; --up) rootDir = std::string(dirName(rootDir));
  const Result<NameList> lost = notListed(f.dirFds[0], "cgroup.controllers", rootDir + "/cgroup.controllers", unset.value);
  if (!lost.err && !lost.value.empty()) {
    return {hint(rootDir + " is no longer offered " + joined(lost.value) + ": it was taken from it while the tool "
                 "ran, and so from every cgroup below; running again enables what is offered then")};
  }
  return {hint(parent + "/cgroup.subtree_control no longer enables " + joined(unset.value) + ": it was changed "
               "after this run wrote it; running again is safe")};
}

Hints missingHints(const Failure& f) {
  const std::string dir(f.dir);
  const Result<NameList> missing = notListed(f.dirFds.back(), "cgroup.controllers", dir + "/cgroup.controllers",
                                             NameList(f.names->begin(), f.names->end()));
  if (missing.err) return {hint("what " + dir + " is offered cannot be seen: " + missing.err.msg)};
  if (missing.value.empty()) {
    return {hint(dir + " is offered every controller of the line now: its parent enabled them after the write "
                 "failed; running again is safe")};
  }
  const std::string names = joined(missing.value);
  if (f.dirFds.size() == 1) {
    return {hint(dir + " is no longer offered " + names + ": its parent took them back after its "
                 "cgroup.controllers was read; running again enables what is offered then")};
  }
  const std::string first = hint(dir + " is not offered " + names + ": its parent has not enabled it for its children");
  // Such a child is written before its parent's own file on every run, so
  // running again alone cannot help.
  if (baseName(dir) < "cgroup.subtree_control") {
    return {first, hint("its name sorts before cgroup.subtree_control, so it is written before its parent's own "
                        "file: enable them in " + std::string(dirName(dir)) + "/cgroup.subtree_control first, then run again")};
  }
  Hints hints = shrunkHints(f, missing.value);
  hints.insert(hints.begin(), first);
  return hints;
}

size_t countLines(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

Hints busyHints(int cgroupFd, const std::string& dir) {
  const Result<std::string> procs = readFileAt(cgroupFd, "cgroup.procs", dir + "/cgroup.procs");
  if (procs.err) return {hint("what " + dir + " holds cannot be seen: " + procs.err.msg)};
  const size_t held = countLines(procs.value);
  if (held == 0) return {hint(dir + " holds no process now: one has left since the write failed; running again is safe")};
  const std::string count = held == 1 ? "1 process" : std::to_string(held) + " processes";
  return {hint(dir + " holds " + count + " of its own: cgroup v2 enables no domain controller below a cgroup "
               "with processes (the no-internal-process rule)"),
          hint("move the processes into a child cgroup")};
}

// Whether a child cgroup of the directory open at `cgroupFd` is threaded.
bool hasThreadedChild(int cgroupFd) {
  Fd self(::openat(cgroupFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = self.valid() ? ::fdopendir(self.get()) : nullptr;
  if (d == nullptr) return false;
  (void)self.release();
  bool threaded = false;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_type != DT_DIR || e->d_name[0] == '.') continue;
    const Result<std::string> type = readFileAt(::dirfd(d), (std::string(e->d_name) + "/cgroup.type").c_str(), "");
    if (!type.err && trimSpace(type.value) == "threaded") threaded = true;
  }
  ::closedir(d);
  return threaded;
}

Hints typeHints(int cgroupFd, const std::string& dir) {
  const Result<std::string> type = readFileAt(cgroupFd, "cgroup.type", dir + "/cgroup.type");
  if (type.err) return {hint("the type of " + dir + " cannot be seen: " + type.err.msg)};
  const std::string_view now = trimSpace(type.value);
  if (now == "domain") {
    return {hint(dir + " is a plain domain now: it was in a threaded subtree when the write failed and has left "
                 "it since; running again is safe")};
  }
  // A domain with processes that enables a threaded controller is the root
  // of a threaded subtree without any threaded child.
  const Result<std::string> procs = readFileAt(cgroupFd, "cgroup.procs", dir + "/cgroup.procs");
  if (now == "domain threaded" && !procs.err && countLines(procs.value) > 0 && !hasThreadedChild(cgroupFd)) {
    return {hint(dir + " holds processes of its own and enables threaded controllers (cpu, pids, ...) for its "
                 "children, which makes it the root of a threaded subtree: it takes no domain controller "
                 "(memory, io, ...)"),
            hint("move the processes into a child cgroup")};
  }
  return {hint(dir + " is of type \"" + std::string(now) + "\": domain controllers (memory, io, ...) cannot be "
               "enabled in a threaded subtree, and a domain invalid cgroup takes none")};
}

Hints invalidHints(const Names& names) {
  if (std::find(names.begin(), names.end(), "") != names.end()) {
    return {hint("the line holds an empty controller name, from an empty cgroup.controllers at the root "
                 "or odd spacing in it; the kernel takes only names it knows")};
  }
  return {hint("the kernel refused a controller name it does not know, or the cpu controller while "
               "realtime processes run outside the root cgroup")};
}

Hints sizeHints(int errnum, std::string_view line) {
  const std::string size = std::to_string(line.size());
  if (errnum == E2BIG) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || line.size() <= static_cast<size_t>(page)) return {};
    return {hint("the enable line is " + size + " bytes, more than the kernel takes in one write to a cgroup "
                 "file (a page, " + std::to_string(page) + " bytes): the root's cgroup.controllers names far "
                 "more than a kernel offers")};
  }
  rlimit lim{};
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= line.size()) return {};
  return {hint("the file-size limit (ulimit -f, LimitFSIZE=) is " + std::to_string(lim.rlim_cur) +
               " bytes, less than the enable line's " + size + ": lift it")};
}

Hints writeHints(const Failure& f, const Error& err) {
  const int cgroupFd = f.dirFds.back();
  const std::string dir(f.dir);
  switch (err.errnum) {
    case EACCES:
    case EPERM: return refusedHints(dir + "/cgroup.subtree_control");
    case EMFILE:
    case ENFILE: return descriptorHints(err.errnum, f.dirFds.size());
    case EROFS:
      return {hint("the cgroup hierarchy is mounted read-only, as in many containers: run the tool on the "
                   "host, or mount /sys/fs/cgroup read-write")};
    case ELOOP: return {hint("a symbolic link is never written through; a real cgroup file is never one")};
    default: break;
  }
  // What the kernel says of the line it is given: only a write hears it.
  if (err.op != Op::write) {
    if (err.op == Op::open && (err.errnum == ENOENT || err.errnum == ENODEV)) return goneHints(fateOf(cgroupFd, dir), dir);
    return {};
  }
  switch (err.errnum) {
    case ENOENT:
    case ENODEV: {
      Hints gone = goneHints(fateOf(cgroupFd, dir), dir);
      if (!gone.empty() || err.errnum == ENODEV) return gone;
      return missingHints(f);
    }
    case EBUSY: return busyHints(cgroupFd, dir);
    case EOPNOTSUPP: return typeHints(cgroupFd, dir);
    case EINVAL: return invalidHints(*f.names);
    case E2BIG:
    case EFBIG: return sizeHints(err.errnum, f.line);
    default: return {};
  }
}

}  // namespace

std::vector<std::string> hintsFor(const Failure& failure, const Error& err) {
  try {
    switch (failure.step) {
      case Step::controllers: return controllersHints(std::string(failure.dir), err);
      case Step::root:
      case Step::below: return dirHints(failure, err);
      case Step::write: return writeHints(failure, err);
    }
  } catch (const std::bad_alloc&) {
  }
  return {};
}
