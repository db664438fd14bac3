#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controllers.h"
#include "error.h"
#include "walk.h"

// The step of the run that failed.
enum class Step {
  controllers,  // reading the root's cgroup.controllers
  dir,          // opening, listing or examining a directory of the walk
  write,        // writing a cgroup's cgroup.subtree_control
};

// What the run knew where it failed: the facts a hint is made from, and the
// descriptors through which the cgroups are looked at as they are now.
struct Failure {
  Step step;
  std::string_view dir = {};     // the directory concerned; for a write, the cgroup whose file it is
  std::string_view path = {};    // the file or directory that failed, as the error names it
  std::string_view root = {};    // the walk's root (for the controllers file, the directory read)
  bool atRoot = false;           // `dir` is the root
  bool parentWritten = false;    // a write below the root: its parent's file was written earlier in this run
  Held held = {};                // directories the walk holds open: for a write, `dir()` its cgroup
  const Controllers* controllers = nullptr;  // for writes: the root's, whose line failed
};

// Returns the "hint: ..." lines, each with its line feed, that explain `err`
// at `failure`: from what the cgroups show now, saying so where that no
// longer explains the error. Returns none when memory runs out: the panic
// line matters more than its hints.
std::vector<std::string> hintsFor(const Failure& failure, const Error& err);

// Every hint the tool can give, as its wording with a {placeholder} for each
// part a failure fills in (a path, a count, names), in the order of the
// rules: the man page lists each, and its test reads them from here.
std::vector<std::string_view> hintTexts();
