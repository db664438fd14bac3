#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "controllers.h"
#include "error.h"
#include "fd.h"

// The cgroups at and below a root that the keeper watches: one inotify
// watch a cgroup directory outside ".scope" directories, and one on the
// root's parent, whose "cgroup.subtree_control" decides what the root is
// offered.
class Watches {
 public:
  Watches(std::string root, std::string parent) : root_(std::move(root)), parent_(std::move(parent)) {}

  // Makes the inotify instance; returns 0 or the errno (EMFILE: the
  // instance limit).
  int open();
  int fd() const { return fd_.get(); }

  // Watches the parent and every cgroup at and below the root. Appends the
  // path of each cgroup watched to `levels`; returns 0 or the errno of the
  // first watch that failed (ENOSPC: the watch limit).
  int watchAll(std::vector<std::string>& levels);

  // Watches `path`, a new cgroup below a watched one, and every cgroup made
  // below it before its watch, as watchAll does.
  int watchTree(const std::string& path, std::vector<std::string>& levels);

  // Returns the path of the cgroup that `wd` watches, "" for the parent or an
  // unknown watch.
  std::string_view pathOf(int wd) const;
  bool isParent(int wd) const { return wd == parentWd_; }

  // Gives up every watch and the instance.
  void close() {
    fd_.close();
    paths_.clear();
    wds_.clear();
    parentWd_ = -1;
  }

  // Forgets `wd`, which the kernel has dropped.
  void forget(int wd);

  // Gives up the watch of `path`, a cgroup that was removed. The kernel
  // keeps a removed cgroup's watch while the watch holds its inode.
  void removed(const std::string& path);

 private:
  Fd fd_;
  std::string root_;
  std::string parent_;
  int parentWd_ = -1;
  std::unordered_map<int, std::string> paths_;
  std::unordered_map<std::string_view, int> wds_;  // keys view `paths_`'s values
};

// Returns the paths of the cgroups at and below `root` outside ".scope"
// directories, reading only: the keeper's look where it has no watches.
Result<std::vector<std::string>> listLevels(const std::string& root);

// What some levels lack of the line: which levels, and the names that at
// least one of them lacks.
struct Lack {
  std::vector<std::string> levels;
  std::vector<std::string> names;

  explicit operator bool() const { return !levels.empty(); }
};

// Adds to `lack` what the "cgroup.subtree_control" of the cgroup at `path`
// lacks of `line`'s names, reading only. A file that cannot be read (the
// cgroup is gone) lacks nothing.
void addLack(Lack& lack, const std::string& path, const Names& line);
