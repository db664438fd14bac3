#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// Returns the "hint: ..." lines, each with its line feed, that explain a
// failed write of `subtreeControl` into the "cgroup.subtree_control" of the
// cgroup open at `cgroupFd`, whose path is `dir`: from what that cgroup shows
// now, saying so where it no longer explains `errnum`.
std::vector<std::string> writeHints(int cgroupFd, const std::string& dir, int errnum,
                                    std::string_view subtreeControl);

// Returns the "hint: ..." lines for `err` when it is a failure to read the
// controllers file or to open, list or examine a directory; none for writes,
// whose hints come with the error.
std::vector<std::string> hintsFor(const Error& err);
