#include "watches.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "cgroup_tree.h"
#include "contains.h"
#include "levels.h"
#include "walk.h"

namespace {

// A new cgroup, a rewritten interface file, a cgroup removed or moved;
// IN_IGNORED, when the kernel drops a watch, comes unasked.
constexpr uint32_t kLevelMask =
    IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR | IN_DONT_FOLLOW;
// The parent: what the root is offered, and the root made anew or removed.
constexpr uint32_t kParentMask =
    IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR | IN_DONT_FOLLOW;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

void WatchTable::add(int wd, const std::string& path) {
  forget(wd);
  if (const auto old = wds_.find(path); old != wds_.end()) paths_.erase(old->second);
  paths_[wd] = wds_.insert_or_assign(path, wd).first;
}

void WatchTable::forget(int wd) {
  const auto it = paths_.find(wd);
  if (it == paths_.end()) {
    if (wd == parentWd) parentWd = -1;
    return;
  }
  wds_.erase(it->second);
  paths_.erase(it);
}

std::string_view WatchTable::pathOf(int wd) const {
  const auto it = paths_.find(wd);
  return it == paths_.end() ? std::string_view() : std::string_view(it->second->first);
}

int WatchTable::wdOf(std::string_view path) const {
  const auto it = wds_.find(path);
  return it == wds_.end() ? -1 : it->second;
}

std::vector<int> WatchTable::atOrBelow(std::string_view dir) const {
  std::vector<int> wds;
  if (const int wd = wdOf(dir); wd >= 0) wds.push_back(wd);
  // Below `dir` is the range of paths that begin with it and a "/".
  const std::string below = std::string(dir) + "/";
  for (auto it = wds_.lower_bound(below); it != wds_.end() && it->first.starts_with(below); ++it) wds.push_back(it->second);
  return wds;
}

std::vector<int> WatchTable::all() const {
  std::vector<int> wds;
  wds.reserve(paths_.size());
  for (const auto& [wd, path] : paths_) wds.push_back(wd);
  return wds;
}

int Watches::open() {
  fd_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  return fd_.valid() ? 0 : errno;
}

void Watches::close() {
  fd_.close();
  table_ = WatchTable();
}

int Watches::watchLevel(int dirFd, const char* name, const std::string& path) {
  if (path.size() < PATH_MAX) return ::inotify_add_watch(fd_.get(), path.c_str(), kLevelMask);
  // Too long for a path: through the directory held open, whose
  // /proc/self/fd link inotify follows whatever the path's length.
  Fd dir(::openat(dirFd, name, kDirFlags));
  if (!dir.valid()) return -1;
  const std::string link = "/proc/self/fd/" + std::to_string(dir.get());
  return ::inotify_add_watch(fd_.get(), link.c_str(), kLevelMask & ~IN_DONT_FOLLOW);
}

int Watches::watchTree(const std::string& path, std::vector<std::string>& levels) {
  int failure = 0;
  Visitor visitor;
  visitor.visit = [&](std::string_view at, const EntryInfo& info) {
    if (!info.isDir) return Visit{};
    if (!info.isRoot && isScopeName(info.name)) return Visit{.kind = Visit::skipDir, .err = {}};
    std::string level(at);
    const int wd = watchLevel(info.dirFd, info.atName, level);
    if (wd < 0 && (errno == ENOENT || errno == ENOTDIR)) {  // gone since its parent was listed
      return Visit{.kind = Visit::skipDir, .err = {}};
    }
    if (wd < 0 && errno == ENAMETOOLONG) {
      if (!contains(unwatchable, level)) unwatchable.push_back(level);
    } else if (wd < 0) {
      failure = errno;
      return Visit{.kind = Visit::stop, .err = {}};
    } else {
      table_.add(wd, level);
    }
    levels.push_back(std::move(level));
    return Visit{};
  };
  const Error err = walk(path, visitor);
  if (failure != 0) return failure;
  // A tree removed before its watch is no failure: its parent tells.
  if (err && err.errnum != ENOENT && err.errnum != ENOTDIR) return err.errnum != 0 ? err.errnum : EIO;
  return 0;
}

int Watches::reconcile(std::vector<std::string>& levels) {
  const int parentWd = ::inotify_add_watch(fd_.get(), parent_.c_str(), kParentMask);
  if (parentWd < 0) return errno;
  table_.parentWd = parentWd;
  const size_t from = levels.size();
  unwatchable.clear();
  if (const int errnum = watchTree(root_, levels)) return errnum;
  std::unordered_set<std::string_view> living(levels.begin() + static_cast<std::ptrdiff_t>(from), levels.end());
  for (const int wd : table_.all()) {
    if (living.count(table_.pathOf(wd)) != 0) continue;
    ::inotify_rm_watch(fd_.get(), wd);
    table_.forget(wd);
  }
  return 0;
}

void Watches::removed(std::string_view path) {
  for (const int wd : table_.atOrBelow(path)) {
    // The kernel keeps a removed cgroup's watch while the watch holds its inode.
    ::inotify_rm_watch(fd_.get(), wd);
    table_.forget(wd);
  }
}
