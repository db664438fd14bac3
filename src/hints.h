#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controllers.h"
#include "error.h"

// The step of the run that failed.
enum class Step {
  controllers,  // reading the root's cgroup.controllers
  root,         // opening or listing the root
  below,        // opening, listing or examining a directory below it
  write,        // writing a cgroup's cgroup.subtree_control
};

// What the run holds where it failed, for a look at the cgroups as they are now.
struct Failure {
  Step step;
  std::string_view dir;       // the cgroup directory concerned
  std::span<const int> dirFds;  // directories the walk holds open, the root first, the cgroup of a write last
  std::string_view line;      // the enable line, for writes
  const Names* names;         // its controller names, for writes
};

// Returns the "hint: ..." lines, each with its line feed, that explain `err`
// at `failure`: from what the cgroups show now, saying so where that no
// longer explains the error. Returns none when memory runs out: the panic
// line matters more than its hints.
std::vector<std::string> hintsFor(const Failure& failure, const Error& err);
