#pragma once

#include <string>
#include <string_view>

#include "error.h"

// The name of the keeper's copy of itself in a folder (--copy-to).
inline constexpr std::string_view kSelfCopyName = "cgpropagate-keep";

// Copies the running program into `dir` as kSelfCopyName, executable by
// all, written whole and renamed into place as the metrics are: for a
// probe's container that has no copy of its own (node-problem-detector's),
// filled by an init container of the keeper's image, which has no shell.
Error copySelf(const std::string& dir);
