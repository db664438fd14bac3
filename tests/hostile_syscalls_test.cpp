// Every system call the tool makes, failed in turn.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>

#include "hostile.h"
#include "sandbox.h"
#include "tool.h"
#include "tree.h"

namespace {

// Every system call the tool's own code makes, failed in turn with each of
// a few errors: each run ends 0 with every file written, or 2 with one
// panic line that gives the injected error (or says memory ran out) and
// names a place of the tree.
TEST_F(Hostile, EverySystemCallFailingInTurn) {
  if (const std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempTree tree;
  smallTree(tree);
  const auto before = tree.snapshot();
  // Which calls the tool's own code makes: those after its first look at
  // descriptor 0, counted a system call at a time as strace counts them.
  std::map<std::string, int> loaderCalls;
  std::vector<std::pair<std::string, int>> calls;  // name and its number in the run
  std::map<std::string, int> seen;
  bool started = false;
  for (const std::string& line : tracedCalls(kBin, {tree.root()}, "all")) {
    const size_t paren = line.find('(');
    if (paren == std::string::npos || line.starts_with("+++") || line.starts_with("---")) continue;
    const std::string name = line.substr(0, paren);
    started = started || line.starts_with("fcntl(0, F_GETFD");
    const int n = ++seen[name];
    // brk never fails with an error number: the kernel gives back the old
    // break instead, which the limit sweeps above bring about for real.
    if (!started || name == "exit_group" || name == "brk") continue;
#ifdef CGP_SANITIZE
    // The sanitizer's allocator maps its memory itself, and a failure there
    // ends the run in the sanitizer, not in the tool.
    if (name == "mmap" || name == "munmap" || name == "mprotect" || name == "madvise" || name == "mremap") continue;
#endif
    calls.emplace_back(name, n);
  }
  ASSERT_GT(calls.size(), 20u);
  std::printf("%zu calls of the tool's own, each failed with 3 errors\n", calls.size());
  // A call that a signal or a FUSE or NFS server interrupts is made again:
  // the run is the uninterrupted one.
  TempTree plain;
  smallTree(plain);
  const RunResult uninterrupted = runSandboxed(kBin, {plain.root()});
  ASSERT_EQ(uninterrupted.status, 0);
  int interrupted = 0;
  for (const auto& [name, n] : calls) {
    if (name != "read" && name != "getdents64" && name != "write" && name != "writev") continue;
    SCOPED_TRACE("EINTR in " + name + " call " + std::to_string(n));
    ++interrupted;
    TempTree fresh;
    smallTree(fresh);
    const RunResult r = runUnderStrace(
        {fresh.root()}, {"-e", "trace=" + name, "-e", "inject=" + name + ":error=EINTR:when=" + std::to_string(n)},
        {kBin});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, uninterrupted.err);
    EXPECT_EQ(fresh.snapshot(), plain.snapshot());
  }
  EXPECT_GT(interrupted, 8);
  for (const auto& [errnum, text] : {std::pair{"EIO", "input/output error"}, std::pair{"ENOMEM", "cannot allocate memory"},
                                     std::pair{"EACCES", "permission denied"}}) {
    for (const auto& [name, n] : calls) {
      SCOPED_TRACE(std::string(errnum) + " in " + name + " call " + std::to_string(n));
      TempTree fresh;
      smallTree(fresh);
      const RunResult r = runUnderStrace(
          {fresh.root()}, {"-e", "trace=" + name, "-e", "inject=" + name + ":error=" + errnum + ":when=" + std::to_string(n)},
          {kBin});
      ASSERT_FALSE(r.timedOut);
      EXPECT_TRUE(r.status == 0 || r.status == 2) << "status " << r.status << ": " << r.err;
      std::map<std::string, std::string> files = fresh.snapshot(), want = before;
      for (const std::string& rel : kSmallFiles) {
        if (r.status == 0 || files[rel] == kLine) want[rel] = kLine;
      }
      EXPECT_EQ(files, want);
      if (r.status != 2) continue;
      const size_t p = r.err.find("panic: ");
      ASSERT_NE(p, std::string::npos) << r.err;
      const std::string panic = r.err.substr(p, r.err.find('\n', p) - p);
      EXPECT_TRUE(panic == "panic: cannot allocate memory" ||
                  (panic.ends_with(std::string(": ") + text) && panic.find(" " + kRoot) != std::string::npos))
          << panic;
      EXPECT_EQ(r.err.find("panic: ", p + 1), std::string::npos) << r.err;
    }
  }
}

}  // namespace
