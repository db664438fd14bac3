#pragma once

#include <string>

// What one run of the tool came to.
struct Run {
  int status = 0;        // its exit status, 128 plus the signal that ended it, or -1 where it did not start
  int errnum = 0;        // why it did not start
  bool stopped = false;  // SIGTERM or SIGINT came while it ran, and was passed on to it
  std::string report;    // its standard error from the "panic: " line on, at most kMaxReport bytes
  std::string lastPath;  // the line before that: the path of the file it failed to write, if any
};

// The most of a failed run's report that is kept: the tool's hints are
// bounded far below it; a program that says more is cut.
constexpr size_t kMaxReport = 64 << 10;

// Runs `program`, with no arguments and the signals unblocked, reading its
// standard error; a SIGTERM or SIGINT that `signalFd` (a signalfd) gets
// meanwhile is sent on to it. Returns what it came to.
Run runTool(const char* program, int signalFd);
