#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// How to run the tool at its fixed root in a private mount namespace.
struct Sandbox {
  Sandbox(std::string t) : tree(std::move(t)) {}  // NOLINT: a bare tree is the usual case

  std::string tree;                   // bound at the fixed root; empty: the root is missing
  std::vector<std::string> readOnly;  // paths below `tree` bound read-only
  uid_t uid = 0;                      // user to run as
  std::vector<std::string> args;      // arguments after the program name
  std::vector<std::string> env;       // the whole environment
};

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit
  std::string out;
  std::string err;
};

// Returns why sandboxed runs are impossible here, or "" when they work.
std::string sandboxUnavailable();

// Runs `binary` as `box` says and returns what it did.
RunResult runSandboxed(const std::string& binary, const Sandbox& box);

// The fixed root of the tool.
inline const std::string kRoot = "/sys/fs/cgroup/kubepods.slice";
