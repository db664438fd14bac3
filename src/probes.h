#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// What the hints look at on the live system, at the moment of a failure:
// each probe costs a few system calls and holds nothing past its return.

// Returns whether something is at `path` (a link counts; it is not followed).
bool exists(const std::string& path);

// Returns the host's uid of the tool's root when that root is only the root
// of a user namespace, or "" when it is the host's own (or cannot be told).
std::string outsideRoot();

// Returns whether CAP_SYS_NICE is in the tool's bounding set.
bool mayChangeScheduling();

// Returns how many descriptors are open now, looking at most at the first `limit`.
rlim_t openDescriptors(rlim_t limit);

// What became of the cgroup that the walk holds open at `cgroupFd`, seen by
// its path `dir` now.
enum class Fate { same, removed, replaced, unknown };
Fate fateOf(int cgroupFd, const std::string& dir);

using NameList = std::vector<std::string_view>;

// Returns the names of `wanted` that the interface file `name` of the
// directory open at `fd` (at `path`, for errors) does not list, or the error
// of reading it.
Result<NameList> notListed(int fd, const char* name, const std::string& path, const NameList& wanted);

// Returns how many processes the cgroup open at `cgroupFd` (at `dir`) holds
// of its own, or the error of reading its cgroup.procs.
Result<size_t> processCount(int cgroupFd, const std::string& dir);

// Returns the type of the cgroup open at `cgroupFd` (at `dir`), as its
// cgroup.type says it, or the error of reading it.
Result<std::string> cgroupType(int cgroupFd, const std::string& dir);

// Returns whether a child cgroup of the directory open at `cgroupFd` is
// threaded. Reads a short piece of each child's cgroup.type, no more.
bool hasThreadedChild(int cgroupFd);
