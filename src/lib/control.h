#pragma once

#include <string>
#include <string_view>

#include "controllers.h"
#include "error.h"
#include "walk.h"

// Returns what `root` is offered, as loadControllers reads it; a failure
// comes back with the hints that explain it, as the walk's do.
Result<Controllers> loadRootControllers(const std::string& root);

// One cgroup's "cgroup.subtree_control" to write, with what its hints need.
struct ControlFile {
  std::string_view path;          // the file's path
  int dirFd = -1;                 // the cgroup's directory, open
  const char* atName = nullptr;   // the file's name in it
  Held held;                      // the root down to the cgroup, open: its last is `dirFd`
  bool parentWritten = false;     // the parent's file was written before it, in this pass
};

// Writes the enable line of `cgControllers` (what `root` is offered) into
// `file`, no link followed. A failure comes back with the hints that the
// cgroups show at once, through the descriptors `file` holds. The tool's
// walk and the keeper's mend both write this way.
Error writeControl(std::string_view root, const ControlFile& file, const Controllers& cgControllers);
