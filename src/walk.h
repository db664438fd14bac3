#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

// What the walk knows of an entry, taken without following a symbolic link.
struct EntryInfo {
  bool isDir = false;     // a symbolic link is not a directory
  bool isRoot = false;    // the walk's root
  std::string_view name;  // base name
  int dirFd = -1;         // directory that `atName` is relative to
  const char* atName = nullptr;
  std::span<const int> dirFds;  // directories the walk holds open, the root first and `dirFd` last
};

// A visitor's answer: go on, pass over this directory, or end the walk.
struct Visit {
  enum Kind { proceed, skipDir, stop };
  Kind kind = proceed;
  Error err;  // why the walk ends, with `stop`
};

// What the walk calls: `visit` for every entry, with what the walk knows of
// it; `failed`, if set, when a failure ends the walk, with the entry it
// concerns and the directories the walk still holds (`dirFds`: for a
// directory that was opened but could not be listed, that one last). It
// returns the error the walk ends with, for example with hints added.
struct Visitor {
  std::function<Visit(std::string_view path, const EntryInfo& info)> visit;
  std::function<Error(std::string_view path, const EntryInfo& info, Error err)> failed;
};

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
// directories with it.
int forEachEntry(int dirFd, const std::function<void(const char* name, unsigned char type)>& each);
