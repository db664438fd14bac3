#pragma once

#include <initializer_list>
#include <string_view>

// What writeAll does when `fd` is non-blocking and full.
enum class WhenFull { fail, wait };

// Writes all of `bytes` to `fd`, carrying on after partial writes.
// Returns 0, or the errno of the write that failed; a write that takes
// nothing fails with EIO.
int writeAll(int fd, std::string_view bytes, WhenFull whenFull = WhenFull::fail);

// Writes `pieces`, one line, to standard error in one go, unbuffered and
// without allocating: the report of memory running out goes this way too.
// A line that could not be written whole is ended by the next one's line feed.
void say(std::initializer_list<std::string_view> pieces);
inline void say(std::string_view line) { say({line}); }
