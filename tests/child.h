#pragma once

#include <functional>
#include <string>

// Returns what `body` returns in a child process whose descriptors above 2,
// up to the 900th, are closed: what it opens first is descriptor 3.
std::string inChild(const std::function<std::string()>& body);

// Returns everything that can be read from `fd` until its end.
std::string readToEnd(int fd);

// Makes the system call `nr` fail with `errnum` in this process from now on
// (a seccomp filter, as a container's policy may set one); where `onFd` is
// not -1, only the calls on that descriptor. Returns whether the filter is
// in place.
bool failSyscall(long nr, int errnum, int onFd = -1);
