#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "fd.h"

// The directories the walk holds open at an entry, from the root down to
// the entry's own directory, each named by what it is to the entry; -1
// where the walk holds no such one.
class Held {
 public:
  Held() = default;
  explicit Held(std::span<const int> fds) : fds_(fds) {}

  size_t depth() const { return fds_.size(); }  // how many: the root alone is 1
  int dir() const { return fromEnd(1); }        // the entry's own directory
  int parent() const { return fromEnd(2); }     // that directory's parent
  int root() const { return fds_.empty() ? -1 : fds_.front(); }
  std::span<const int> all() const { return fds_; }  // the root first

 private:
  int fromEnd(size_t n) const { return fds_.size() < n ? -1 : fds_[fds_.size() - n]; }
  std::span<const int> fds_;
};

// What the walk knows of an entry, taken without following a symbolic link.
struct EntryInfo {
  bool isDir = false;     // a symbolic link is not a directory
  bool isRoot = false;    // the walk's root
  std::string_view name;  // base name
  int dirFd = -1;         // directory that `atName` is relative to
  const char* atName = nullptr;
  Held held;              // directories the walk holds open, `dirFd` the entry's own
};

// A visitor's answer: go on, pass over this directory, or end the walk.
struct Visit {
  enum Kind { proceed, skipDir, stop };
  Kind kind = proceed;
  Error err;  // why the walk ends, with `stop`
};

// What the walk calls: `visit` for every entry, with what the walk knows of
// it; `failed`, if set, when a failure ends the walk, with the entry it
// concerns and the directories the walk still holds (`held`: for a
// directory that was opened but could not be listed, that one last). It
// returns the error the walk ends with, for example with hints added.
struct Visitor {
  std::function<Visit(std::string_view path, const EntryInfo& info)> visit;
  std::function<Error(std::string_view path, const EntryInfo& info, Error err)> failed;
};

// Opens the directory at `path`, following no symbolic link; a path longer
// than the kernel takes in one call is opened a piece at a time. Returns
// the descriptor, or the error of opening it.
Result<Fd> openDir(const std::string& path);

// Visits the directory `root` and every entry below it, depth first, in
// unsigned byte order of names within each directory, following no symbolic
// link. An entry below the root that vanishes, or a directory that is
// replaced by a file or a link, while the walk runs is passed over; any other
// failure to open, list or examine an entry ends the walk. Returns that
// failure, as `failed` gives it back, or the error that the visitor ended
// the walk with, or an empty one. Depth costs heap, not stack: only the limit of open
// files bounds it.
Error walk(const std::string& root, const Visitor& visitor);

// Calls `each` with the name and the type (a dirent's d_type, DT_UNKNOWN
// where the file system gives none) of every entry of the directory open at
// `dirFd` but "." and "..", in the order the kernel lists them, from where
// its offset stands; returns 0 or the errno of the failure. The walk lists
// directories with it. It lists into one static buffer: `each` must not
// list another directory (none does: the walk lists a directory whole
// before it visits any entry).
int forEachEntry(int dirFd, const std::function<void(const char* name, unsigned char type)>& each);

// Puts in `type` the type of the entry `name` of `dirFd` where the listing
// gave none (DT_UNKNOWN): DT_DIR or DT_REG (anything but a directory), by
// fstatat, no link followed. Returns 0 or the errno of the examination.
int entryType(int dirFd, const char* name, unsigned char& type);
