#pragma once

#include <string>
#include <string_view>

#include "control.h"
#include "controllers.h"
#include "error.h"

// The tool's job, as the walk's visitor: writes the enable line of
// `cgControllers` into every "cgroup.subtree_control" of `root` and below,
// naming each on standard error first, and passes over ".scope"
// directories. A failure comes back with its hints.
Error propagate(const std::string& root, const Controllers& cgControllers);
