#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "error.h"

// What the walk knows of an entry, taken without following a symbolic link.
struct EntryInfo {
  bool isDir = false;     // a symbolic link is not a directory
  std::string_view name;  // base name
  int dirFd = -1;         // directory that `atName` is relative to
  const char* atName = nullptr;
};

// A visitor's answer: go on, pass over this directory, or end the walk.
struct Visit {
  enum Kind { proceed, skipDir, stop };
  Kind kind = proceed;
  Error err;  // why the walk ends, with `stop`
};

// Called for every entry; `info` is null when the entry could not be examined.
using Visitor = std::function<Visit(std::string_view path, const EntryInfo* info, const Error& err)>;

// Visits `root` and every entry below it, depth first, in unsigned byte order
// of names within each directory, following no symbolic link. Returns the
// error that a visitor ended the walk with, or an empty one.
Error walk(const std::string& root, const Visitor& visit);
