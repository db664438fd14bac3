#pragma once

#include <string>
#include <string_view>

#include "error.h"

// Returns the whole content of the file at `path`, read until end of file.
Result<std::string> readFile(const std::string& path);

// Replaces the content of the file `name` in directory `dirFd` by `bytes`,
// creating it with no permission bits if missing; `path` names it in errors.
// A symbolic link of that name is refused, never written through.
Error writeFile(int dirFd, const char* name, std::string_view path, std::string_view bytes);
