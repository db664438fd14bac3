#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"

// The most that readFile takes: a file that never ends must not take all
// memory. The run reads the root's cgroup.controllers up to this, far past
// any kernel's list: it passes on what the root is offered and lets the
// kernel judge the line. The hints, which only explain, read a list file up
// to a kernel's size (kMaxListFileSize, probes.h).
constexpr size_t kMaxFileSize = size_t{64} << 20;

// Returns the whole content of the file `name` in directory `dirFd`, read
// until end of file; `path` names it in errors. Past `limit` bytes the read
// fails with "file too large".
Result<std::string> readFileAt(int dirFd, const char* name, std::string_view path, size_t limit = kMaxFileSize);

// Returns what the open file `fd` holds from where it is to its end, as
// readFileAt does; `path` names it in errors.
Result<std::string> readOpenFile(int fd, std::string_view path, size_t limit = kMaxFileSize);

// Returns the whole content of the file at `path`, as readFileAt does.
Result<std::string> readFile(const std::string& path);

// Replaces the content of the file `name` in directory `dirFd` by `bytes`,
// creating it with no permission bits if missing; `path` names it in errors.
// A symbolic link of that name is refused, never written through.
Error writeFile(int dirFd, const char* name, std::string_view path, std::string_view bytes);
