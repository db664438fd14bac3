#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// Returns the "hint: ..." lines that explain `err` to an operator, each with
// its line feed, after a cheap look at the cgroup it failed on.
// `subtreeControl` is the enable line, or empty when it was not formed.
std::vector<std::string> hintsFor(const Error& err, std::string_view subtreeControl);
