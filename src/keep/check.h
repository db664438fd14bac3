#pragma once

#include <cstddef>
#include <string>

#include "controllers.h"
#include "levels.h"

// What `cgpropagate-keep --check` says: an exit status as
// node-problem-detector's custom plugins take it, and one line.
struct Verdict {
  enum Status { whole = 0, lacking = 1, unknown = 2 };
  Status status = unknown;
  std::string line;
};

// The most paths that a lacking verdict names; it counts the rest.
inline constexpr size_t kPathsNamed = 3;

// Returns the verdict on `levels` levels of which `lack` lacks part of `line`.
Verdict verdictOf(const Lack& lack, size_t levels, const Names& line);

// Reads every level at and below `root`, writing nothing, and returns the verdict.
Verdict checkLevels(const std::string& root);
