#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fd.h"

// The keeper's table of its inotify watches: which cgroup each one watches.
// It makes no system call, so that what a batch of events means can be
// worked out, and tested, from it alone.
class WatchTable {
 public:
  // Notes that `wd` watches `path`. A cgroup watched before keeps its
  // number, and takes its new path if it moved.
  void add(int wd, const std::string& path);
  void forget(int wd);

  // Returns the path that `wd` watches, "" for none.
  std::string_view pathOf(int wd) const;
  // Returns the watch of `path`, -1 for none.
  int wdOf(std::string_view path) const;
  // Returns the watches of `dir` and of every cgroup below it.
  std::vector<int> atOrBelow(std::string_view dir) const;
  // Returns every watch, in no order.
  std::vector<int> all() const;
  size_t size() const { return paths_.size(); }

  // The watch of the root's parent, which is no level.
  int parentWd = -1;

 private:
  // Each path once: sorted, so that a subtree is a range, and found by its
  // watch through the map's nodes, which never move.
  using ByPath = std::map<std::string, int, std::less<>>;
  ByPath wds_;
  std::unordered_map<int, ByPath::iterator> paths_;
};

// The inotify watches themselves: one on every level (a cgroup directory
// at or below the root outside ".scope" directories), and one on the
// root's parent, whose "cgroup.subtree_control" decides what the root is
// offered and which tells when the root is made or removed.
class Watches {
 public:
  Watches(std::string root, std::string parent) : root_(std::move(root)), parent_(std::move(parent)) {}

  // Makes the inotify instance; returns 0 or the errno (EMFILE: the
  // instance limit or the descriptor limit).
  int open();
  bool isOpen() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // Gives up every watch and the instance.
  void close();

  // Watches the parent and every level, and gives up every watch of a
  // cgroup that is no longer there (the kernel keeps a removed cgroup's
  // watch): after anything that may have lost events. Appends each level
  // to `levels`; returns 0 or the errno of a watch that failed for good
  // (ENOSPC: the watch limit).
  int reconcile(std::vector<std::string>& levels);

  // Watches `path`, a new level, and every level made below it before its
  // watch, appending each to `levels`; returns as reconcile does.
  int watchTree(const std::string& path, std::vector<std::string>& levels);

  // Gives up the watches of `path`, a cgroup that was removed, and of
  // every cgroup below it.
  void removed(std::string_view path);

  // Forgets `wd`, which the kernel has dropped.
  void forget(int wd) { table_.forget(wd); }

  const WatchTable& table() const { return table_; }

  // Levels that inotify cannot take, even through a descriptor: the
  // safety look reads them. Each is said once.
  std::vector<std::string> unwatchable;

 private:
  // Watches one level, open at `dirFd` as `name`, at `path`; returns the
  // watch, or -1 with errno set.
  int watchLevel(int dirFd, const char* name, const std::string& path);

  Fd fd_;
  std::string root_;
  std::string parent_;
  WatchTable table_;
};
