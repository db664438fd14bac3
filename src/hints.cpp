#include "hints.h"

#include <sys/stat.h>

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

Hints controllersHints(const std::string& dir, int errnum) {
  if (errnum == EACCES || errnum == EPERM) {
    return {hint("reading " + dir + "/cgroup.controllers was refused: run the tool as root")};
  }
  if (errnum != ENOENT && errnum != ENOTDIR) return {};
  if (exists(dir)) {
    return {hint(dir + " is not a cgroup v2 directory: it has no cgroup.controllers")};
  }
  const std::string parent(dirName(dir));
  if (!exists(parent + "/cgroup.controllers")) {
    return {hint(parent + " is not a cgroup v2 (unified) hierarchy: the host runs cgroup v1 or a hybrid layout"),
            hint("boot with systemd.unified_cgroup_hierarchy=1 to run the tool")};
  }
  return {hint(dir + " does not exist yet: the kubelet creates it at its start (systemd cgroup driver), "
               "and so does starting the slice unit"),
          hint("run the tool once it exists: after kubepods.slice, as cgpropagate.service does")};
}

Hints goneHints(const std::string& dir) {
  return {hint("the cgroup " + dir + " was removed while the tool ran, as when a pod ends"),
          hint("running again is safe")};
}

// Names of the enable line, without their plus signs.
std::vector<std::string> lineNames(std::string_view subtreeControl) {
  std::vector<std::string> names = splitNames(trimSpace(subtreeControl));
  for (std::string& n : names) {
    if (n.starts_with('+')) n.erase(0, 1);
  }
  return names;
}

Hints missingHints(const std::string& dir, std::string_view subtreeControl) {
  const Result<std::string> offered = readFile(dir + "/cgroup.controllers");
  if (offered.err) return goneHints(dir);
  const std::vector<std::string> have = splitNames(trimSpace(offered.value));
  std::string missing;
  for (const std::string& name : lineNames(subtreeControl)) {
    if (std::find(have.begin(), have.end(), name) != have.end()) continue;
    if (!missing.empty()) missing += ' ';
    missing += name;
  }
  if (missing.empty()) {
    return {hint(dir + " is offered every controller of the line by now: running again is safe")};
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

Hints busyHints(const std::string& dir) {
  const Result<std::string> procs = readFile(dir + "/cgroup.procs");
  std::string held = "processes of its own";
  if (!procs.err) {
    held += " (" + std::to_string(std::count(procs.value.begin(), procs.value.end(), '\n')) + " in cgroup.procs)";
  }
  return {hint(dir + " holds " + held + ": cgroup v2 enables no domain controller below a cgroup "
               "with processes (the no-internal-process rule)"),
          hint("move the processes into a child cgroup")};
}

Hints typeHints(const std::string& dir) {
  const Result<std::string> type = readFile(dir + "/cgroup.type");
  std::string what = "not a plain domain";
  if (!type.err) what = "of type \"" + std::string(trimSpace(type.value)) + "\"";
  return {hint(dir + " is " + what + ": domain controllers (memory, io, ...) cannot be enabled in a "
               "threaded subtree, and a domain invalid cgroup takes none")};
}

Hints invalidHints(std::string_view subtreeControl) {
  const std::vector<std::string> names = lineNames(subtreeControl);
  if (std::find(names.begin(), names.end(), "") != names.end()) {
    return {hint("the line holds an empty controller name, from an empty cgroup.controllers at the root "
                 "or odd spacing in it; the kernel takes only names it knows")};
  }
  return {hint("the kernel refused a controller name it does not know, or the cpu controller while "
               "realtime processes run outside the root cgroup")};
}

Hints writeHints(const std::string& dir, int errnum, std::string_view subtreeControl) {
  switch (errnum) {
    case ENOENT: return missingHints(dir, subtreeControl);
    case ENODEV: return goneHints(dir);
    case EBUSY: return busyHints(dir);
    case EOPNOTSUPP: return typeHints(dir);
    case EINVAL: return invalidHints(subtreeControl);
    case EACCES:
    case EPERM: return {hint("no write access to " + dir + ": run the tool as root, on a writable cgroup hierarchy")};
    case EROFS:
      return {hint("the cgroup hierarchy is mounted read-only, as in many containers: run the tool on the "
                   "host, or mount /sys/fs/cgroup read-write")};
    case ELOOP: return {hint("a symbolic link is never written through; a real cgroup file is never one")};
    default: return {};
  }
}

}  // namespace

std::vector<std::string> hintsFor(const Error& err, std::string_view subtreeControl) {
  const std::string dir(dirName(err.path));
  const std::string_view file = baseName(err.path);
  if (file == "cgroup.controllers") return controllersHints(dir, err.errnum);
  if (file == "cgroup.subtree_control") return writeHints(dir, err.errnum, subtreeControl);
  return {};
}
