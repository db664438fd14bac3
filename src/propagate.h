#pragma once

#include <string>
#include <string_view>

#include "controllers.h"
#include "error.h"

// The tool's job, as the walk's visitor: writes `subtreeControl`, the enable
// line of `cgControllers`, into every "cgroup.subtree_control" below the
// root, naming each on standard error first, and passes over ".scope"
// directories. A failure comes back with the hints that the cgroups show at
// once, through the descriptors the walk still holds.

// Walks `root`, writing `subtreeControl` as above.
Error propagate(const std::string& root, std::string_view subtreeControl, const Names& cgControllers);
