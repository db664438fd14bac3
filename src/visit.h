#pragma once

#include <string>
#include <string_view>

#include "controllers.h"
#include "error.h"
#include "walk.h"

// Writes `subtreeControl`, the enable line of `cgControllers`, into the entry
// if it is a "cgroup.subtree_control" file, after naming it on standard
// error; skips ".scope" directories. A failed write comes back with the hints
// that the cgroup shows at once.
Visit visitEntry(std::string_view path, const EntryInfo& info, std::string_view subtreeControl,
                 const Names& cgControllers);

// Walks `root`, writing `subtreeControl` into every file that visitEntry takes.
Error propagate(const std::string& root, std::string_view subtreeControl, const Names& cgControllers);
