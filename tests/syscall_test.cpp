// Counts the tool's system calls on a generated node tree: the walk must stay
// at the kernel's floor of 8 calls per walked directory (open, two listings,
// close, the path line, open, write, close of the file).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "nodetree.h"
#include "sandbox.h"
#include "tool.h"
#include "tree.h"

namespace {


// Start-up (loader, libraries, the controllers file, the enable line and
// the root's examination) is allowed this many calls on top of the walk.
constexpr double kStartupAllowance = 80;
constexpr double kPerWalkedDir = 8.4;

// Calls by name from `strace -c` output, "total" included.
std::map<std::string, long> straceCounts(const std::string& path) {
  std::map<std::string, long> counts;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::vector<std::string> w;
    for (std::string s; f >> s;) w.push_back(s);
    if (w.size() >= 5 && std::isdigit(static_cast<unsigned char>(w[3][0]))) counts[w.back()] = std::stol(w[3]);
  }
  return counts;
}

class Syscalls : public SandboxTest {};

TEST_F(Syscalls, WalkStaysAtTheKernelsFloor) {
#ifdef CGP_SANITIZE
  GTEST_SKIP() << "a sanitizer's own start-up calls are not the tool's";
#endif
  if (const std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempTree tree, out;
  std::string failed;
  const size_t walked = makeNodeTree(tree.at("kubepods.slice"), 200, 3, 1, failed);
  ASSERT_GT(walked, 0u) << failed;

  const RunResult r = runUnderStrace({tree.at("kubepods.slice")}, {"-c", "-o", out.at("counts")}, {kBin});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')), walked + 1);

  std::map<std::string, long> calls = straceCounts(out.at("counts"));
  const double budget = kPerWalkedDir * static_cast<double>(walked) + kStartupAllowance;
  EXPECT_LE(calls["total"], budget) << "per walked directory: " << static_cast<double>(calls["total"]) / walked;
  // No interface file is examined: the listing's d_type says what it is.
  EXPECT_LE(calls["newfstatat"] + calls["statx"] + calls["lstat"] + calls["stat"] + calls["fstat"], 8);
}

}  // namespace
