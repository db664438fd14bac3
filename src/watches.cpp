#include "watches.h"

#include <fcntl.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "file.h"
#include "walk.h"

namespace {

// A new cgroup, a rewritten "cgroup.subtree_control", a cgroup removed or
// moved; IN_IGNORED, when the kernel drops a watch, comes unasked.
constexpr uint32_t kLevelMask =
    IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR | IN_DONT_FOLLOW;
// The parent: what the root is offered, and the root made anew.
constexpr uint32_t kParentMask = IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;

// The kernel lists a cgroup's controllers in "cgroup.subtree_control" far
// below this; a longer file is not one, and lacks nothing.
constexpr size_t kMaxControlSize = 4096;

// Calls `each` for every cgroup at and below `root` outside ".scope"
// directories, parents first; `each` returns whether to go below it.
Error forEachLevel(const std::string& root, const std::function<bool(std::string_view path)>& each) {
  Visitor visitor;
  visitor.visit = [&](std::string_view path, const EntryInfo& info) {
    if (!info.isDir) return Visit{};
    if (!info.isRoot && info.name.ends_with(".scope")) return Visit{.kind = Visit::skipDir, .err = {}};
    return each(path) ? Visit{} : Visit{.kind = Visit::skipDir, .err = {}};
  };
  return walk(root, visitor);
}

}  // namespace

int Watches::open() {
  fd_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  return fd_.valid() ? 0 : errno;
}

int Watches::watchAll(std::vector<std::string>& levels) {
  parentWd_ = ::inotify_add_watch(fd_.get(), parent_.c_str(), kParentMask);
  if (parentWd_ < 0) return errno;
  return watchTree(root_, levels);
}

int Watches::watchTree(const std::string& path, std::vector<std::string>& levels) {
  int failure = 0;
  const Error err = forEachLevel(path, [&](std::string_view level) {
    if (failure != 0) return false;
    levels.emplace_back(level);
    const int wd = ::inotify_add_watch(fd_.get(), levels.back().c_str(), kLevelMask);
    if (wd >= 0) {
      // A cgroup watched before keeps its number, and takes its new path if it moved.
      forget(wd);
      const std::string& stored = paths_[wd] = levels.back();
      wds_[stored] = wd;
      return true;
    }
    if (errno == ENOENT || errno == ENOTDIR) {  // gone since its parent was listed
      levels.pop_back();
      return false;
    }
    failure = errno;
    return true;
  });
  // A tree removed before its watch is no failure: its parent tells.
  if (err && err.errnum != ENOENT && err.errnum != ENOTDIR && failure == 0) return err.errnum != 0 ? err.errnum : EIO;
  return failure;
}

void Watches::forget(int wd) {
  const auto it = paths_.find(wd);
  if (it == paths_.end()) return;
  wds_.erase(it->second);
  paths_.erase(it);
}

void Watches::removed(const std::string& path) {
  const auto it = wds_.find(path);
  if (it == wds_.end()) return;
  const int wd = it->second;
  ::inotify_rm_watch(fd_.get(), wd);
  forget(wd);
}

std::string_view Watches::pathOf(int wd) const {
  const auto it = paths_.find(wd);
  return it == paths_.end() ? std::string_view() : std::string_view(it->second);
}

Result<std::vector<std::string>> listLevels(const std::string& root) {
  Result<std::vector<std::string>> result;
  result.err = forEachLevel(root, [&](std::string_view path) {
    result.value.emplace_back(path);
    return true;
  });
  return result;
}

void addLack(Lack& lack, const std::string& path, const Names& line) {
  const Result<std::string> file = readFileAt(AT_FDCWD, (path + "/cgroup.subtree_control").c_str(), path, kMaxControlSize);
  if (file.err) return;
  // The kernel lists the names bare; a plain file holds the line last
  // written to it, with its plus signs.
  std::vector<std::string_view> held;
  for (std::string_view name : splitNames(trimSpace(file.value))) {
    if (!name.empty() && name.front() == '+') name.remove_prefix(1);
    if (!name.empty()) held.push_back(name);
  }
  bool lacks = false;
  for (std::string_view name : line) {
    if (std::find(held.begin(), held.end(), name) != held.end()) continue;
    lacks = true;
    if (std::find(lack.names.begin(), lack.names.end(), name) == lack.names.end()) lack.names.emplace_back(name);
  }
  if (lacks) lack.levels.push_back(path);
}
