#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

// What the walk knows of an entry, taken without following a symbolic link.
struct EntryInfo {
  bool isDir = false;     // a symbolic link is not a directory
  std::string_view name;  // base name
  int dirFd = -1;         // directory that `atName` is relative to
  const char* atName = nullptr;
  std::span<const int> dirs;  // directories the walk holds open, the root first and `dirFd` last
};

// A visitor's answer: go on, pass over this directory, or end the walk.
struct Visit {
  enum Kind { proceed, skipDir, stop };
  Kind kind = proceed;
  Error err;  // why the walk ends, with `stop`
};

// Called for every entry, with what the walk knows of it.
using Visitor = std::function<Visit(std::string_view path, const EntryInfo& info)>;

// Visits the directory `root` and every entry below it, depth first, in
// unsigned byte order of names within each directory, following no symbolic
// link. An entry below the root that vanishes, or a directory that is
// replaced by a file or a link, while the walk runs is passed over; any other
// failure to open, list or examine an entry ends the walk. Returns that
// failure, with its hints, or the error that the visitor ended the walk
// with, or an empty one. Depth costs heap, not stack: only the limit of open
// files bounds it.
Error walk(const std::string& root, const Visitor& visit);
