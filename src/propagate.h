#pragma once

#include <string>
#include <string_view>

#include "controllers.h"
#include "error.h"

// Returns what `root` is offered, as loadControllers reads it; a failure
// comes back with the hints that explain it, as the walk's do.
Result<Controllers> loadRootControllers(const std::string& root);

// The tool's job, as the walk's visitor: writes the enable line of
// `cgControllers` (what `root` is offered) into every "cgroup.subtree_control"
// of `root` and below, naming each on standard error first, and passes over
// ".scope" directories. A failure comes back with the hints that the cgroups
// show at once, through the descriptors the walk still holds.
Error propagate(const std::string& root, const Controllers& cgControllers);
