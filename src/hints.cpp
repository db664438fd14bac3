#include "hints.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "controllers.h"
#include "file.h"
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

// Advice for a refused access: only a user other than root is told to be root.
Hints refusedHints(const std::string& path) {
  if (::geteuid() != 0) return {hint("access to " + path + " was refused: run the tool as root, on a writable cgroup hierarchy")};
  // Enabling cpuset moves the processes below the cgroup, which the kernel
  // refuses to a root that may not change their scheduling.
  if (::prctl(PR_CAPBSET_READ, CAP_SYS_NICE) == 0) {
    return {hint("access to " + path + " was refused to root without CAP_SYS_NICE (a unit's CapabilityBoundingSet=, "
                 "a container's capabilities): enabling cpuset moves the processes below it, which needs it")};
  }
  return {hint("access to " + path + " was refused to root: a security module's policy (SELinux, AppArmor) or the "
               "file's attributes (immutable) refuse it; check them")};
}

// `path` is where the walk was when it ran out.
Hints descriptorHints(int errnum, const std::string& path) {
  if (errnum == ENFILE) return {hint("the system's table of open files is full (fs.file-max)")};
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  const auto depth = std::count(path.begin(), path.end(), '/');
  return {hint("the walk holds one open directory per level of the tree, " + std::to_string(depth) +
               " levels here, and the limit of open files is " + std::to_string(lim.rlim_cur) +
               " (ulimit -n, LimitNOFILE=): raise it above the depth plus 4")};
}

Hints controllersHints(const std::string& dir, int errnum) {
  if (errnum == EACCES || errnum == EPERM) return refusedHints(dir + "/cgroup.controllers");
  if (errnum == EFBIG) {
    return {hint(dir + "/cgroup.controllers is longer than the tool takes: the kernel's list is one short line, "
                 "so something else stands in its place")};
  }
  if (errnum != ENOENT && errnum != ENOTDIR) return {};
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

// Only the root's failures get here with these: below it they are passed over.
Hints dirHints(const std::string& dir, int errnum) {
  switch (errnum) {
    case EACCES:
    case EPERM: return refusedHints(dir);
    case EMFILE:
    case ENFILE: return descriptorHints(errnum, dir);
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

// Names of the enable line, without their plus signs.
std::vector<std::string_view> lineNames(std::string_view subtreeControl) {
  std::vector<std::string_view> names = splitNames(trimSpace(subtreeControl));
  for (std::string_view& n : names) {
    if (n.starts_with('+')) n.remove_prefix(1);
  }
  return names;
}

Hints missingHints(int cgroupFd, const std::string& dir, std::string_view subtreeControl) {
  const Result<std::string> offered = readFileAt(cgroupFd, "cgroup.controllers", dir + "/cgroup.controllers");
  if (offered.err) return {hint("what " + dir + " is offered cannot be seen: " + offered.err.msg)};
  const std::vector<std::string_view> have = splitNames(trimSpace(offered.value));
  std::string missing;
  for (std::string_view name : lineNames(subtreeControl)) {
    if (std::find(have.begin(), have.end(), name) != have.end()) continue;
    if (!missing.empty()) missing += ' ';
    missing += name;
  }
  if (missing.empty()) {
    return {hint(dir + " is offered every controller of the line now: its parent enabled them after the write "
                 "failed; running again is safe")};
  }
  const std::string first =
      hint(dir + " is not offered " + missing + ": its parent has not enabled it for its children");
  const std::string parent(dirName(dir));
  // Such a child is written before its parent's own file on every run, so
  // running again alone cannot help.
  if (baseName(dir) < "cgroup.subtree_control") {
    return {first, hint("its name sorts before cgroup.subtree_control, so it is written before its parent's own "
                        "file: enable them in " + parent + "/cgroup.subtree_control first, then run again")};
  }
  return {first, hint("the parent's file was written earlier in this run, so it changed since: running again is safe")};
}

Hints busyHints(int cgroupFd, const std::string& dir) {
  const Result<std::string> procs = readFileAt(cgroupFd, "cgroup.procs", dir + "/cgroup.procs");
  if (procs.err) return {hint("what " + dir + " holds cannot be seen: " + procs.err.msg)};
  const auto held = std::count(procs.value.begin(), procs.value.end(), '\n');
  if (held == 0) return {hint(dir + " holds no process now: one has left since the write failed; running again is safe")};
  const std::string count = held == 1 ? "1 process" : std::to_string(held) + " processes";
  return {hint(dir + " holds " + count + " of its own: cgroup v2 enables no domain controller below a cgroup "
               "with processes (the no-internal-process rule)"),
          hint("move the processes into a child cgroup")};
}

Hints typeHints(int cgroupFd, const std::string& dir) {
  const Result<std::string> type = readFileAt(cgroupFd, "cgroup.type", dir + "/cgroup.type");
  if (type.err) return {hint("the type of " + dir + " cannot be seen: " + type.err.msg)};
  const std::string_view now = trimSpace(type.value);
  if (now == "domain") {
    return {hint(dir + " is a plain domain now: it was in a threaded subtree when the write failed and has left "
                 "it since; running again is safe")};
  }
  return {hint(dir + " is of type \"" + std::string(now) + "\": domain controllers (memory, io, ...) cannot be "
               "enabled in a threaded subtree, and a domain invalid cgroup takes none")};
}

Hints invalidHints(std::string_view subtreeControl) {
  const std::vector<std::string_view> names = lineNames(subtreeControl);
  if (std::find(names.begin(), names.end(), "") != names.end()) {
    return {hint("the line holds an empty controller name, from an empty cgroup.controllers at the root "
                 "or odd spacing in it; the kernel takes only names it knows")};
  }
  return {hint("the kernel refused a controller name it does not know, or the cpu controller while "
               "realtime processes run outside the root cgroup")};
}

Hints sizeHints(int errnum, std::string_view subtreeControl) {
  const std::string size = std::to_string(subtreeControl.size());
  if (errnum == E2BIG) {
    return {hint("the enable line is " + size + " bytes, more than the kernel takes in one write to a cgroup "
                 "file (a page, " + std::to_string(::sysconf(_SC_PAGESIZE)) + " bytes): the root's "
                 "cgroup.controllers names far more than a kernel offers")};
  }
  rlimit lim{};
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= subtreeControl.size()) {
    return {};
  }
  return {hint("the file-size limit (ulimit -f, LimitFSIZE=) is " + std::to_string(lim.rlim_cur) +
               " bytes, less than the enable line's " + size + ": lift it")};
}

}  // namespace

Hints writeHints(int cgroupFd, const std::string& dir, int errnum, std::string_view subtreeControl) {
  switch (errnum) {
    case ENOENT:
    case ENODEV: {
      Hints gone = goneHints(fateOf(cgroupFd, dir), dir);
      if (!gone.empty() || errnum == ENODEV) return gone;
      return missingHints(cgroupFd, dir, subtreeControl);
    }
    case EBUSY: return busyHints(cgroupFd, dir);
    case EOPNOTSUPP: return typeHints(cgroupFd, dir);
    case EINVAL: return invalidHints(subtreeControl);
    case E2BIG:
    case EFBIG: return sizeHints(errnum, subtreeControl);
    case EACCES:
    case EPERM: return refusedHints(dir + "/cgroup.subtree_control");
    case EMFILE:
    case ENFILE: return descriptorHints(errnum, dir);
    case EROFS:
      return {hint("the cgroup hierarchy is mounted read-only, as in many containers: run the tool on the "
                   "host, or mount /sys/fs/cgroup read-write")};
    case ELOOP: return {hint("a symbolic link is never written through; a real cgroup file is never one")};
    default: return {};
  }
}

Hints hintsFor(const Error& err) {
  const std::string dir(dirName(err.path));
  const std::string_view file = baseName(err.path);
  if (file == "cgroup.controllers") return controllersHints(dir, err.errnum);
  if (file == "cgroup.subtree_control") return {};
  return dirHints(err.path, err.errnum);
}
