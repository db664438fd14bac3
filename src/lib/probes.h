#pragma once

// What the hints look at on the live system when something fails: the
// cgroup held open, its files, the descriptors, the uid map.

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// What the hints look at on the live system, at the moment of a failure:
// each probe costs a few system calls and holds nothing past its return.

// Returns whether something is at `path` (a link counts; it is not followed).
bool exists(const std::string& path);

// Whose root the tool's root is: the host's, only a user namespace's (then
// `outsideUid` is its uid on the host), or not to be told (no uid map to read).
struct RootKind {
  enum { host, userNamespace, unknown } kind = unknown;
  std::string outsideUid;
};
RootKind rootKind();

// Returns whether the capability `cap` is in the tool's effective set.
bool hasCapability(int cap);

// The owner and mode of a file, for a refused access.
struct Owner {
  bool known = false;
  unsigned long uid = 0, gid = 0;
  unsigned mode = 0;  // the permission bits
};
// Returns the owner and mode of `name` in the directory open at `dirFd`
// (AT_FDCWD: `name` is a path), not following a link.
Owner ownerOf(int dirFd, const char* name);

// Returns how many descriptors are open now, looking at most at the first `limit`.
rlim_t openDescriptors(rlim_t limit);

// What became of the cgroup that the walk holds open at `cgroupFd`, seen by
// its path `dir` now.
enum class Fate { same, removed, replaced, unknown };
Fate fateOf(int cgroupFd, const std::string& dir);

// A kernel lists every controller it has in one short line; a list file
// longer than this is not the kernel's, and a probe does not compare it.
constexpr size_t kMaxListFileSize = 4096;

// The names an interface file lists, sorted for lookup.
class NameSet {
 public:
  bool has(std::string_view name) const { return std::binary_search(names_.begin(), names_.end(), name); }

 private:
  friend Result<NameSet> listedIn(int fd, const char* name, const std::string& path);
  std::vector<std::string> names_;
};

// Returns the names that the interface file `name` of the directory open at
// `fd` (at `path`, for errors) lists, or the error of reading it; past
// kMaxListFileSize bytes, "file too large".
Result<NameSet> listedIn(int fd, const char* name, const std::string& path);

// Returns how many processes the cgroup open at `cgroupFd` (at `dir`) holds
// of its own, or the error of reading its cgroup.procs.
Result<size_t> processCount(int cgroupFd, const std::string& dir);

// Returns the type of the cgroup open at `cgroupFd` (at `dir`), as its
// cgroup.type says it, or the error of reading it.
Result<std::string> cgroupType(int cgroupFd, const std::string& dir);

// Returns whether a child cgroup of the directory open at `cgroupFd` is
// threaded. Reads a short piece of each child's cgroup.type, no more.
bool hasThreadedChild(int cgroupFd);
