#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Where the tool's standard error goes: a file read afterwards; a pipe read
// as it comes, or a non-blocking one read slowly; a pipe whose reader has
// gone; a full device.
enum class ErrSink { capture, pipe, slowPipe, brokenPipe, devFull };

// How to run the tool at its fixed root in a private mount namespace.
struct Sandbox {
  Sandbox(std::string t) : tree(std::move(t)) {}  // NOLINT: a bare tree is the usual case

  std::string tree;                   // bound at the fixed root; empty: the root is missing
  std::string image;                  // else a file system image, loop-mounted there
  bool rootLink = false;              // the fixed root a symbolic link to `tree`, bound beside it
  std::vector<std::string> readOnly;  // paths below `tree` bound read-only
  std::vector<std::pair<std::string, std::string>> binds;  // source and absolute target, bound last
  uid_t uid = 0;                      // user to run as
  std::vector<std::string> args;      // arguments after the program name
  std::vector<std::string> env;       // the whole environment
  ErrSink errSink = ErrSink::capture;
  rlim_t maxFds = 0;  // descriptor limit for the tool; 0 keeps the inherited one
  rlim_t maxFileSize = 0;     // file-size limit (RLIMIT_FSIZE); 0 keeps it
  rlim_t maxAddressSpace = 0;  // address-space limit (RLIMIT_AS); 0 keeps it
  rlim_t maxData = 0;          // data-segment limit (RLIMIT_DATA); 0 keeps it
  rlim_t maxStack = 0;         // stack limit (RLIMIT_STACK); 0 keeps it
  bool wrap = true;   // run under $CGP_TOOL_WRAPPER (such as valgrind) when set
  std::string cgroup;  // a cgroup of the real hierarchy to run in; empty keeps the test's
};

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit
  std::string out;
  std::string err;
  long maxRssKiB = 0;
  double cpuSeconds = 0;  // user and system time
  double seconds = 0;     // wall time, from start to exit
  bool timedOut = false;  // killed after kTimeoutSeconds
};

// How long a run may take before it counts as hung.
constexpr int kTimeoutSeconds = 120;

// Returns why sandboxed runs are impossible here, or "" when they work.
std::string sandboxUnavailable();

// Runs `binary` as `box` says and returns what it did.
RunResult runSandboxed(const std::string& binary, const Sandbox& box);

// Runs `command` as `box` says under strace with `options` (such as
// "-e", "trace=write", "-e", "inject=write:error=EIO:when=2"): the way the
// tests make a system call fail on purpose. The run is not wrapped, and
// LeakSanitizer, which cannot run under ptrace, is off; strace's own log
// goes nowhere unless `options` name one with -o.
RunResult runUnderStrace(Sandbox box, const std::vector<std::string>& options, const std::vector<std::string>& command);

// Runs `binary` as `box` says under strace, tracing `syscalls` (as strace's
// -e trace= takes them), and returns the lines of its log.
std::vector<std::string> tracedCalls(const std::string& binary, Sandbox box, const std::string& syscalls);

// Returns the 1-based number, among the calls of `syscall` in `calls`, of
// the first one whose line holds `needle`; 0 when none does.
int callNumber(const std::vector<std::string>& calls, const std::string& syscall, const std::string& needle);

// Returns whether the tool runs under $CGP_TOOL_WRAPPER: valgrind's memcheck
// for the memcheck. suites, qemu-aarch64 for the arm64 build.
bool wrapped();

// Returns the name of the program in $CGP_TOOL_WRAPPER, for skip reasons.
std::string wrapperName();

// Returns why the tool cannot run under strace here (the suite runs it under
// a wrapper, or there is no strace), or "" when it can.
std::string straceUnavailable();

// The sub-cases of a test that cannot run here. The test runs the others,
// then ends skipped with `reason()` if any was added, so that no case passes
// without having run:
//   if (!skipped.empty()) GTEST_SKIP() << skipped.reason();
class SkippedCases {
 public:
  void add(const std::string& name, const std::string& why) { cases_.push_back(name + " (" + why + ")"); }
  bool empty() const { return cases_.empty(); }
  std::string reason() const {
    std::string out = "sub-cases not run: ";
    for (size_t i = 0; i < cases_.size(); ++i) out += (i == 0 ? "" : "; ") + cases_[i];
    return out;
  }

 private:
  std::vector<std::string> cases_;
};

// Returns why the program `path`, found when the build was configured (""
// when it was not), cannot run here, or "" when it can.
std::string programMissing(const std::string& path, const std::string& name);

// Programs the tests use, as the build found them.
inline const std::string kStrace = CGP_STRACE;
inline const std::string kMke2fs = CGP_MKE2FS;
inline const std::string kDebugfs = CGP_DEBUGFS;
inline const std::string kMount = CGP_MOUNT;
inline const std::string kShell = CGP_SH;
inline const std::string kUnshare = CGP_UNSHARE;

// The fixed root of the tool.
inline const std::string kRoot = "/sys/fs/cgroup/kubepods.slice";

// Tests that run the tool in a sandbox: skipped, with the reason, where none can be made.
class SandboxTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = sandboxUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};
