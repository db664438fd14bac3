#pragma once

#include <string>
#include <string_view>

#include "controllers.h"
#include "error.h"
#include "walk.h"

// The tool's job, as the walk's visitor: writes `subtreeControl`, the enable
// line of `cgControllers`, into every "cgroup.subtree_control" below the
// root, naming each on standard error first, and passes over ".scope"
// directories. A failure comes back with the hints that the cgroups show at
// once, through the descriptors the walk still holds.

// Writes the line into the entry if it is a "cgroup.subtree_control" file;
// skips ".scope" directories.
Visit visitEntry(std::string_view path, const EntryInfo& info, std::string_view subtreeControl,
                 const Names& cgControllers);

// Returns `err`, a failure that ended the walk at `path`, with its hints.
Error failedEntry(std::string_view path, const EntryInfo& info, Error err);

// Walks `root`, writing `subtreeControl` into every file that visitEntry takes.
Error propagate(const std::string& root, std::string_view subtreeControl, const Names& cgControllers);
