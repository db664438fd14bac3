#pragma once

#include <string_view>

// Writes all of `bytes` to `fd`, carrying on after partial writes.
// Returns 0, or -1 with errno set by the write that failed.
int writeAll(int fd, std::string_view bytes);

// Writes `line` to standard error in one go, unbuffered.
void say(std::string_view line);
