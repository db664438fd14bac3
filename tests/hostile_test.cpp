// The built binary against what a live node, a broken start-up environment or
// a hostile tree can hold: it must neither hang, nor crash, nor write where it
// must not, nor report a failure as success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "sandbox.h"
#include "tool.h"
#include "tree.h"

namespace {

const std::string kLine = "+cpu +io\n";

class Hostile : public SandboxTest {};

void smallTree(const TempTree& t) {
  t.file("cgroup.controllers", "cpu io\n");
  t.file("cgroup.subtree_control");
  t.file("p.slice/cgroup.subtree_control");
  t.file("p.slice/q.slice/cgroup.subtree_control");
  t.file("p.slice/memory.max", "max\n");
}

const std::vector<std::string> kSmallFiles = {"cgroup.subtree_control", "p.slice/cgroup.subtree_control",
                                              "p.slice/q.slice/cgroup.subtree_control"};

TEST_F(Hostile, ReportsThatCannotBePrintedDoNotStopTheJob) {
  const struct {
    const char* name;
    ErrSink sink;
    bool controllers;
    int status;
  } cases[] = {
      {"reader gone", ErrSink::brokenPipe, true, 0},
      {"full device", ErrSink::devFull, true, 0},
      {"reader gone, failing run", ErrSink::brokenPipe, false, 2},
      {"full device, failing run", ErrSink::devFull, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    smallTree(tree);
    if (!c.controllers) ::unlink(tree.at("cgroup.controllers").c_str());
    auto want = tree.snapshot();
    if (c.controllers) {
      for (const std::string& rel : kSmallFiles) want[rel] = kLine;
    }
    Sandbox box{tree.root()};
    box.errSink = c.sink;
    EXPECT_EQ(runSandboxed(kBin, box).status, c.status);
    EXPECT_EQ(tree.snapshot(), want);
  }
}

TEST_F(Hostile, ClosedStandardDescriptorsNeverReceiveACgroupFile) {
  if (wrapped()) GTEST_SKIP() << "runs the tool under strace, not under " << wrapperName();
  if (const std::string why = programMissing(kStrace, "strace"); !why.empty()) GTEST_SKIP() << why;
  TempTree tree, out;
  smallTree(tree);
  ASSERT_EQ(runUnderStrace({tree.root()}, {"-o", out.at("log"), "-e", "trace=openat"},
                           {kShell, "-c", "exec <&- >&- 2>&- \"$0\"", kBin})
                .status,
            0);
  for (const std::string& rel : kSmallFiles) EXPECT_EQ(readAll(tree.at(rel)), kLine) << rel;

  // Every cgroup file the tool opened got a descriptor above 2.
  const std::regex open(R"(openat\(.*cgroup\.subtree_control", .*\) = (-?\d+))");
  std::istringstream log(readAll(out.at("log")));
  size_t opened = 0;
  for (std::string line; std::getline(log, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, open)) continue;
    ++opened;
    EXPECT_GT(std::stoi(m[1]), 2) << line;
  }
  EXPECT_EQ(opened, kSmallFiles.size());
}

// A regular file in /dev/null's place must not receive the report of a tool
// started with 0-2 closed.
TEST_F(Hostile, ClosedStandardDescriptorsNeverOpenAFileInDevNullsPlace) {
  if (wrapped()) GTEST_SKIP() << "runs the tool from a shell, not under " << wrapperName();
  TempTree tree, decoy;
  smallTree(tree);
  decoy.file("null");
  Sandbox box{tree.root()};
  box.wrap = false;
  box.binds = {{decoy.at("null"), "/dev/null"}};
  box.args = {"-c", "exec <&- >&- 2>&- \"$0\"", kBin};
  EXPECT_EQ(runSandboxed(kShell, box).status, 0);
  for (const std::string& rel : kSmallFiles) EXPECT_EQ(readAll(tree.at(rel)), kLine) << rel;
  EXPECT_EQ(readAll(decoy.at("null")), "");
}

// Started with a standard descriptor closed and nothing to open in its
// place (no descriptor left): the tool stops before it reads or writes
// anything, and says why wherever standard error is there to take it.
TEST_F(Hostile, ClosedStandardDescriptorWithNothingInItsPlace) {
  if (wrapped()) GTEST_SKIP() << "runs the tool under strace, not under " << wrapperName();
  if (const std::string why = programMissing(kStrace, "strace"); !why.empty()) GTEST_SKIP() << why;
  TempTree tree;
  smallTree(tree);
  const struct {
    const char* closing;
    std::string err;
  } cases[] = {
      {"exec <&- \"$0\"", "panic: cannot open /dev/null or / in place of closed descriptor 0: too many open files\n"},
      {"exec >&- \"$0\"", "panic: cannot open /dev/null or / in place of closed descriptor 1: too many open files\n"},
      {"exec 2>&- \"$0\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closing);
    const RunResult r =
        runUnderStrace({tree.root()}, {"-P", "/dev/null", "-P", "/", "-e", "trace=openat", "-e", "inject=openat:error=EMFILE"},
                       {kShell, "-c", c.closing, kBin});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    for (const std::string& rel : kSmallFiles) EXPECT_EQ(readAll(tree.at(rel)), "") << rel;
  }
}

// Standard error that someone made non-blocking, with a reader slower than
// the tool: every byte of every line arrives, and the tool sleeps while it
// waits. A wait that fails cuts the line short, and the next line starts on
// a line of its own.
TEST_F(Hostile, NonBlockingStandardErrorLosesNothing) {
  TempTree tree;
  std::string names, line;
  for (int i = 0; i < 30000; ++i) {
    const std::string n = std::string("c").append(std::to_string(i));
    names.append(i ? " " : "").append(n);
    line.append(i ? " +" : "+").append(n);
  }
  line += '\n';
  tree.file("cgroup.controllers", names + "\n");
  tree.file("cgroup.subtree_control");
  tree.file("p.slice/cgroup.subtree_control");
  const std::string paths = kRoot + "/cgroup.subtree_control\n" + kRoot + "/p.slice/cgroup.subtree_control\n";
  ASSERT_GT(line.size(), 3u << 16);  // several times what a pipe holds
  const struct {
    const char* name;
    std::string inject;  // what strace makes poll return; "" runs the tool alone
    bool cut;            // the first line is cut short
  } cases[] = {
      {"a slow reader", "", false},
      {"interrupted waits", "inject=poll:error=EINTR:when=1..3", false},
      {"waits short of memory", "inject=poll:error=ENOMEM:when=1..3", false},
      {"a wait that fails", "inject=poll:error=EBADF:when=1", true},
  };
  SkippedCases skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box{tree.root()};
    box.errSink = ErrSink::slowPipe;
    if (!c.inject.empty()) {
      std::string why = wrapped() ? "runs the tool under strace, not under " + wrapperName() : programMissing(kStrace, "strace");
      if (!why.empty()) {
        skipped.add(c.name, why);
        continue;
      }
    }
    const RunResult r = c.inject.empty() ? runSandboxed(kBin, box)
                                         : runUnderStrace(box, {"-e", "trace=poll", "-e", c.inject}, {kBin});
    EXPECT_EQ(r.status, 0);
    if (!c.cut) {
      EXPECT_TRUE(r.err == line + paths) << r.err.size() << " bytes arrived of " << line.size() << " and more";
      // Waiting, not spinning: far less CPU time than the reader's pace takes.
      if (c.inject.empty() && !wrapped()) {
        EXPECT_LT(r.cpuSeconds, 0.5 * r.seconds) << r.cpuSeconds << " s of CPU in " << r.seconds << " s";
      }
    } else {
      ASSERT_TRUE(r.err.ends_with("\n" + paths)) << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 300));
      const std::string first = r.err.substr(0, r.err.size() - paths.size() - 1);
      EXPECT_GT(first.size(), 0u);
      EXPECT_LT(first.size(), line.size() - 1);
      EXPECT_TRUE(line.starts_with(first));
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.reason();
}

// Returns the number, among a run's calls of close, of the one that closes
// the first cgroup.subtree_control it opens.
int closeOfFirstCgroupFile(const TempTree& tree) {
  int closes = 0;
  std::string fd;
  for (const std::string& line : tracedCalls(kBin, {tree.root()}, "openat,close")) {
    if (fd.empty() && line.starts_with("openat(") && line.find("\"cgroup.subtree_control\"") != std::string::npos) {
      fd = line.substr(line.rfind("= ") + 2);
    }
    if (!line.starts_with("close(")) continue;
    ++closes;
    if (!fd.empty() && line.starts_with("close(" + fd + ")")) return closes;
  }
  return 0;
}

// Limits and system calls that fail in ways a kernel gives rarely: the run
// still ends through the one fatal stop, never by a signal, never endless.
TEST_F(Hostile, FailingWritesEndTheRunWithTheirReason) {
  TempTree tree;
  smallTree(tree);
  const std::string file = kRoot + "/cgroup.subtree_control";
  // Unwrapped: the limit would hold for valgrind's own files too.
  if (!wrapped()) {
    SCOPED_TRACE("file-size limit smaller than the line");
    Sandbox box{tree.root()};
    box.errSink = ErrSink::pipe;  // the limit would hold for a captured file too
    box.maxFileSize = 4;
    box.wrap = false;
    const RunResult r = runSandboxed(kBin, box);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, kLine + file + "\npanic: write " + file + ": file too large\n" +
                         "hint: the file-size limit (ulimit -f, LimitFSIZE=) is 4 bytes, less than the enable "
                         "line's 9: lift it\n");
  }
  if (wrapped()) GTEST_SKIP() << "runs the tool unwrapped, and under strace";
  if (const std::string why = programMissing(kStrace, "strace"); !why.empty()) GTEST_SKIP() << why;
  // Calls made to fail in the root's file: its write is the tool's second
  // (the enable line comes first, paths go out with writev).
  const std::string close = "when=" + std::to_string(closeOfFirstCgroupFile(tree));
  const struct {
    const char* name;
    std::vector<std::string> inject;
    std::string panic;
  } cases[] = {
      {"a write that takes nothing", {"inject=write:retval=0:when=2"}, "write " + file + ": input/output error"},
      {"a close that fails", {"inject=close:error=EIO:" + close}, "close " + file + ": input/output error"},
      {"a write and then its close that fail", {"inject=write:error=ENOSPC:when=2", "inject=close:error=EIO:" + close},
       "write " + file + ": no space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"-e", "trace=write,close"};
    for (const std::string& i : c.inject) options.insert(options.end(), {"-e", i});
    const RunResult r = runUnderStrace({tree.root()}, options, {kBin});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, kLine + file + "\npanic: " + c.panic + "\n");
  }
}

struct OddCase {
  const char* name;
  std::function<void(const TempTree&)> build;
  int status;
  std::string err;                   // after the enable line; "{root}" is the fixed root
  std::string line;                  // the enable line
  std::vector<std::string> written;  // files that must hold it afterwards
};

TEST_F(Hostile, OddEntriesNeitherHangNorAreWrittenThrough) {
  const std::string nxio = "panic: open {root}/p.slice/cgroup.subtree_control: no such device or address\n";
  const OddCase cases[] = {
      {"FIFO without a reader in the file's place",
       [](const TempTree& t) {
         ::unlink(t.at("p.slice/cgroup.subtree_control").c_str());
         t.fifo("p.slice/cgroup.subtree_control");
       },
       2, "{root}/cgroup.subtree_control\n{root}/p.slice/cgroup.subtree_control\n" + nxio, kLine,
       {"cgroup.subtree_control"}},
      {"socket in the file's place",
       [](const TempTree& t) {
         ::unlink(t.at("p.slice/cgroup.subtree_control").c_str());
         t.socket("p.slice/cgroup.subtree_control");
       },
       2, "{root}/cgroup.subtree_control\n{root}/p.slice/cgroup.subtree_control\n" + nxio, kLine,
       {"cgroup.subtree_control"}},
      {"FIFO, socket and dangling link elsewhere",
       [](const TempTree& t) {
         t.fifo("cgroup.events");
         t.fifo("p.slice/a.fifo");
         t.socket("p.slice/q.slice/s");
         t.link("p.slice/dangling", "nowhere");
         t.link("p.slice/z.slice", "/");
       },
       0,
       "{root}/cgroup.subtree_control\n{root}/p.slice/cgroup.subtree_control\n"
       "{root}/p.slice/q.slice/cgroup.subtree_control\n",
       kLine, kSmallFiles},
      {"FIFO as the controllers file",
       [](const TempTree& t) {
         ::unlink(t.at("cgroup.controllers").c_str());
         t.fifo("cgroup.controllers");
       },
       0,
       "{root}/cgroup.subtree_control\n{root}/p.slice/cgroup.subtree_control\n"
       "{root}/p.slice/q.slice/cgroup.subtree_control\n",
       "+\n", kSmallFiles},
  };
  for (const OddCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    smallTree(tree);
    c.build(tree);
    auto want = tree.snapshot();
    for (const std::string& rel : c.written) want[rel] = c.line;
    const std::string err = replaceAll(c.line + c.err, "{root}", kRoot);
    const RunResult r = runSandboxed(kBin, {tree.root()});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(tree.snapshot(), want);
  }
}

TEST_F(Hostile, HugeControllersFiles) {
  if (wrapped()) GTEST_SKIP() << "too slow under " << wrapperName();
  const struct {
    const char* name;
    std::function<std::string(size_t)> nameAt;
    size_t count;
    double maxRssPerByte;  // peak memory against the file's size
  } cases[] = {
      // The file and the line are all the memory there is: no name costs any
      // of its own. The smallest first: a run's peak counts its parent's.
      {"a million names", [](size_t i) { return std::string("c").append(std::to_string(i)); }, 1000000, 2.8},
      {"64 MiB of long names",
       [](size_t i) { return std::string("controller-").append(40, 'x').append(std::to_string(1000000 + i)); },
       (64u << 20) / 59, 2.8},
      {"64 MiB of one-letter names", [](size_t) { return std::string("a"); }, 32u << 20, 2.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto build = [&c](const char* before, const char* between) {
      std::string text;
      for (size_t i = 0; i < c.count; ++i) text.append(i ? between : before).append(c.nameAt(i));
      return text + "\n";
    };
    TempTree tree;
    std::string content = build("", " ");
    const size_t size = content.size();
    tree.file("cgroup.controllers", content);
    content = std::string();
    tree.file("cgroup.subtree_control");
    tree.file("p.slice/cgroup.subtree_control");
    // The tool's peak memory counts what it was forked from: keep the test small then.
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = runSandboxed(kBin, {tree.root()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string line = build("+", " +");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err == line + kRoot + "/cgroup.subtree_control\n" + kRoot + "/p.slice/cgroup.subtree_control\n");
    EXPECT_TRUE(readAll(tree.at("cgroup.subtree_control")) == line);
    EXPECT_TRUE(readAll(tree.at("p.slice/cgroup.subtree_control")) == line);
#ifndef CGP_SANITIZE  // a sanitizer's shadow memory is not the tool's
    // Memory stays a small multiple of the input.
    EXPECT_LE(r.maxRssKiB, static_cast<long>(c.maxRssPerByte * static_cast<double>(size) / 1024 + 2048));
#endif
    std::printf("%s: %zu bytes, %zu names: %.2f s, peak RSS %ld KiB\n", c.name, size, c.count, seconds,
                r.maxRssKiB);
  }
}

// A controllers file that never ends, and memory that runs out: a report,
// never an abort. An address-space limit makes allocations fail for real.
TEST_F(Hostile, MemoryRunsOutOrAFileNeverEnds) {
  if (wrapped()) GTEST_SKIP() << wrapperName() << " needs more memory than the limits leave";
  [[maybe_unused]] constexpr rlim_t kMiB = 1 << 20;  // unused where sanitizers forbid the limits
  std::string huge;
  for (size_t i = 0; huge.size() < (64u << 20) - 64; ++i) huge.append(i ? " " : "").append("controller-").append(std::to_string(i));
  const std::string file = kRoot + "/cgroup.controllers";
  const std::string prefix = "panic: failed to read cgroup.controllers: read " + file + ": ";
  const struct {
    const char* name;
    bool endless;    // /dev/zero bound over the file
    rlim_t maxMiB;  // address-space limit
    std::string err;
  } cases[] = {
      {"endless file", true, 512,
       prefix + "file too large\nhint: " + file + " is longer than the tool takes: the kernel's list is one short "
                "line, so something else stands in its place\n"},
      {"no room for the file", false, 48, prefix + "cannot allocate memory\n"},
      {"no room for the line", false, 100, "panic: cannot allocate memory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.file("cgroup.controllers", c.endless ? "" : huge);
    tree.file("cgroup.subtree_control");
    Sandbox box{tree.root()};
    if (c.endless) box.binds = {{"/dev/zero", kRoot + "/cgroup.controllers"}};
#ifndef CGP_SANITIZE  // a sanitizer's shadow memory does not fit any such limit
    box.maxAddressSpace = c.maxMiB * kMiB;
#else
    if (!c.endless) continue;
#endif
    const RunResult r = runSandboxed(kBin, box);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err == c.err) << r.err.substr(0, 300);
    EXPECT_EQ(readAll(tree.at("cgroup.subtree_control")), "");
  }
}

TEST_F(Hostile, HundredThousandEntriesInOneDirectory) {
  if (wrapped()) GTEST_SKIP() << "too slow under " << wrapperName();
  TempTree tree;
  tree.file("cgroup.controllers", "cpu io\n");
  tree.file("cgroup.subtree_control");
  std::vector<std::string> names = {"cgroup.subtree_control"};
  const int root = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  for (uint32_t i = 0; i < 100000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x.slice", i * 2654435761u);
    ASSERT_EQ(::mkdirat(root, name, 0755), 0);
    const int fd = ::openat(root, (std::string(name) + "/cgroup.subtree_control").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    names.push_back(std::string(name) + "/cgroup.subtree_control");
  }
  ::close(root);
  std::sort(names.begin(), names.end());
  std::string err = kLine;
  for (const std::string& n : names) err += kRoot + "/" + n + "\n";
  const RunResult r = runSandboxed(kBin, {tree.root()});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err == err) << "first lines: " << r.err.substr(0, 300);
  size_t written = 0;
  for (const std::string& n : names) written += readAll(tree.at(n)) == kLine;
  EXPECT_EQ(written, names.size());
}

TEST_F(Hostile, TreeDeeperThanPathMaxWithOneDescriptorPerLevel) {
  if (wrapped()) GTEST_SKIP() << wrapperName() << " needs descriptors of its own";
  constexpr int kDepth = 300;
  const std::string level = "level-" + std::string(24, 'd') + ".slice";  // 36 bytes: 300 levels pass PATH_MAX
  TempTree tree;
  tree.file("cgroup.controllers", "cpu io\n");
  std::string err = kLine, path = kRoot;
  std::vector<int> fds = {::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  for (int d = 0; d <= kDepth; ++d) {
    const int fd = ::openat(fds.back(), "cgroup.subtree_control", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    err += path + "/cgroup.subtree_control\n";
    if (d == kDepth) break;
    ASSERT_EQ(::mkdirat(fds.back(), level.c_str(), 0755), 0);
    fds.push_back(::openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(fds.back(), 0);
    path += "/" + level;
  }
  ASSERT_GT(path.size(), 4096u);
  Sandbox box{tree.root()};
  // 0-2, one per directory (301), and the file being written.
  box.maxFds = 3 + (kDepth + 1) + 1;
  const RunResult r = runSandboxed(kBin, box);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err == err) << "last line: " << r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  int written = 0;
  for (int fd : fds) {
    char buf[64] = {};
    const int f = ::openat(fd, "cgroup.subtree_control", O_RDONLY);
    written += f >= 0 && ::read(f, buf, sizeof buf) == static_cast<ssize_t>(kLine.size()) && buf == kLine;
    ::close(f);
    ::close(fd);
  }
  EXPECT_EQ(written, kDepth + 1);

  // One descriptor less: the deepest file cannot be opened, and the hint says why.
  box.maxFds -= 1;
  const std::string last = path + "/cgroup.subtree_control";
  const RunResult less = runSandboxed(kBin, box);
  EXPECT_EQ(less.status, 2);
  const std::string tail = "panic: open " + last + ": too many open files\nhint: the walk holds one open directory "
                           "per level of the tree, " + std::to_string(kDepth + 1) + " levels here, and the limit of open files is " + std::to_string(box.maxFds) +
                           " (ulimit -n, LimitNOFILE=): raise it above the depth plus 4\n";
  EXPECT_TRUE(less.err.ends_with(last + "\n" + tail)) << less.err.substr(less.err.size() - std::min<size_t>(600, less.err.size()));
}

// A chain of directories deeper than any stack of frames would hold: depth
// costs the walk heap and descriptors, never stack.
TEST_F(Hostile, DeepChainsCostHeapNotStack) {
  if (wrapped()) GTEST_SKIP() << wrapperName() << " needs descriptors of its own";
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  // 19,000 levels overflow 8 MiB of stack one frame a level.
  const int deepest = static_cast<int>(std::min<rlim_t>(lim.rlim_max, 1 << 20)) - 500;
  if (deepest < 19000) GTEST_SKIP() << "the descriptor limit (" << lim.rlim_max << ") allows too shallow a chain";
  const struct {
    const char* name;
    int depth;
    rlim_t stack;  // 0: the default
  } cases[] = {
      {"as deep as the descriptors allow", 19000, 0},
      {"a small stack", 3000, 256 << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.file("cgroup.controllers", "cpu io\n");
    int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int d = 0; d <= c.depth && fd >= 0; ++d) {
      ::close(::openat(fd, "cgroup.subtree_control", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      const int next = d == c.depth || ::mkdirat(fd, "d", 0755) != 0 ? -1 : ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    Sandbox box{tree.root()};
    box.maxFds = static_cast<rlim_t>(c.depth) + 10;
    box.maxStack = c.stack;
    const RunResult r = runSandboxed(kBin, box);
    ASSERT_EQ(r.status, 0) << r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    // Every level, in walk order: each file before the level below it.
    std::string_view err = r.err;
    std::string path = kRoot;
    ASSERT_TRUE(err.starts_with(kLine));
    err.remove_prefix(kLine.size());
    int levels = 0;
    for (; !err.empty(); ++levels, path += "/d") {
      const std::string line = path + "/cgroup.subtree_control\n";
      if (!err.starts_with(line)) break;
      err.remove_prefix(line.size());
    }
    EXPECT_EQ(levels, c.depth + 1);
    EXPECT_TRUE(err.empty()) << err.substr(0, 200);
    int written = 0;
    fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int d = 0; d <= c.depth && fd >= 0; ++d) {
      char buf[16] = {};
      const int f = ::openat(fd, "cgroup.subtree_control", O_RDONLY | O_CLOEXEC);
      written += f >= 0 && ::read(f, buf, sizeof buf) == static_cast<ssize_t>(kLine.size()) && buf == kLine;
      ::close(f);
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    EXPECT_EQ(written, c.depth + 1);
  }
}

// What a run that memory ran out in may end with: 0 with the whole report
// and every file written, or 2 with a prefix of the report, one panic line
// that says memory ran out (or the run's own failure, when memory ran out
// only for its hints) and hints. Returns what is wrong, or "".
std::string memoryOutcomeProblem(const RunResult& r, const std::string& full, const std::string& ownPanic) {
  if (r.timedOut) return "hung";
  if (r.status == 0) return r.err == full ? "" : "exit 0 with another report";
  if (r.status != 2) return "exit status " + std::to_string(r.status) + " (-1: a signal)";
  const size_t panic = r.err.find("panic: ");
  if (panic == std::string::npos || !full.starts_with(r.err.substr(0, panic))) return "no panic after a prefix of the report";
  const std::string rest = r.err.substr(panic);
  const std::string first = rest.substr(0, rest.find('\n') + 1);
  if (first != "panic: cannot allocate memory\n" && first.find(": cannot allocate memory\n") == std::string::npos &&
      first != ownPanic) {
    return "panic: " + first;
  }
  std::istringstream hints(rest.substr(first.size()));
  for (std::string line; std::getline(hints, line);) {
    if (!line.starts_with("hint: ")) return "after the panic: " + line;
  }
  return "";
}

// Files that a run may leave: each cgroup file empty or holding the line.
bool onlyLinesWritten(const TempTree& tree, std::map<std::string, std::string> before) {
  auto after = tree.snapshot();
  for (auto& [rel, content] : after) {
    if (rel.ends_with("cgroup.subtree_control") && content == kLine) content = before[rel];
  }
  return after == before;
}

// Two runs to fail allocations in: one that ends 0, and one whose last
// write is refused, so that its hints are made too.
struct MemoryCase {
  const char* name;
  bool readOnly;
  std::string full;     // its whole report
  std::string ownPanic;  // the panic line it ends with when memory lasts
};

std::vector<MemoryCase> memoryCases() {
  const std::string q = kRoot + "/p.slice/q.slice/cgroup.subtree_control";
  const std::string paths = kLine + kRoot + "/cgroup.subtree_control\n" + kRoot + "/p.slice/cgroup.subtree_control\n" + q + "\n";
  const std::string panic = "panic: open " + q + ": read-only file system\n";
  return {{"complete run", false, paths, ""},
          {"refused write", true, paths + panic + "hint: the cgroup hierarchy is mounted read-only, as in many "
                                  "containers: run the tool on the host, or mount /sys/fs/cgroup read-write\n", panic}};
}

#ifdef CGP_FAILALLOC
Sandbox memoryBox(const TempTree& tree, const MemoryCase& c) {
  Sandbox box{tree.root()};
  if (c.readOnly) box.readOnly = {"p.slice/q.slice"};
  return box;
}

// Returns how many allocations a run of `box` makes, which must report `c.full`.
int allocationsOf(Sandbox box, const MemoryCase& c) {
  TempTree out;
  box.env = {"LD_PRELOAD=" CGP_FAILALLOC, "CGP_ALLOC_COUNT=" + out.at("count")};
  if (runSandboxed(kBin, box).err != c.full) return 0;
  return std::stoi(readAll(out.at("count")));
}

// An allocator that fails from the N-th allocation on, for every N of a run:
// the report says so, or the run completes; never an abort.
TEST_F(Hostile, EveryAllocationFailingFromTheNthOn) {
  if (wrapped()) GTEST_SKIP() << wrapperName() << " has its own allocator";
  for (const MemoryCase& c : memoryCases()) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    smallTree(tree);
    Sandbox box = memoryBox(tree, c);
    const auto before = tree.snapshot();
    const int made = allocationsOf(box, c);
    ASSERT_GT(made, 10) << "the counting run did not report as it should";
    for (int n = 1; n <= made + 1; ++n) {
      SCOPED_TRACE("failing from allocation " + std::to_string(n) + " of " + std::to_string(made));
      box.env = {"LD_PRELOAD=" CGP_FAILALLOC, "CGP_FAIL_ALLOC_FROM=" + std::to_string(n)};
      const RunResult r = runSandboxed(kBin, box);
      EXPECT_EQ(memoryOutcomeProblem(r, c.full, c.ownPanic), "") << r.err;
      EXPECT_TRUE(onlyLinesWritten(tree, before));
      if (n == made + 1) {
        EXPECT_EQ(r.err, c.full);
      }
    }
  }
}

// One allocation failing, each in turn: the failure is reported where it
// happened, with the operation that needed the memory, and hints that find
// no memory are dropped, not the panic.
TEST_F(Hostile, EachAllocationFailingAlone) {
  if (wrapped()) GTEST_SKIP() << wrapperName() << " has its own allocator";
  for (const MemoryCase& c : memoryCases()) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    smallTree(tree);
    Sandbox box = memoryBox(tree, c);
    const auto before = tree.snapshot();
    const int made = allocationsOf(box, c);
    ASSERT_GT(made, 10) << "the counting run did not report as it should";
    std::set<std::string> panics;
    bool hintsDropped = false;  // a run ended with its own panic alone
    for (int n = 1; n <= made; ++n) {
      SCOPED_TRACE("failing allocation " + std::to_string(n) + " of " + std::to_string(made));
      box.env = {"LD_PRELOAD=" CGP_FAILALLOC, "CGP_FAIL_ALLOC_ONLY=" + std::to_string(n)};
      const RunResult r = runSandboxed(kBin, box);
      EXPECT_EQ(memoryOutcomeProblem(r, c.full, c.ownPanic), "") << r.err;
      EXPECT_TRUE(onlyLinesWritten(tree, before));
      if (const size_t p = r.err.find("panic: "); p != std::string::npos) {
        panics.insert(r.err.substr(p, r.err.find('\n', p) - p));
        hintsDropped = hintsDropped || r.err.substr(p) == c.ownPanic;
      }
    }
    if (c.readOnly) {
      EXPECT_TRUE(hintsDropped) << "no run kept its panic when its hints found no memory";
      continue;
    }
    // Among them, those of the listings of the root and of a directory below it.
    for (const std::string& dir : {kRoot, kRoot + "/p.slice"}) {
      EXPECT_EQ(panics.count("panic: read " + dir + ": cannot allocate memory"), 1u) << dir;
    }
  }
}
#endif

// Real limits on the data segment and on the address space, swept: below
// some size the C library cannot even start the program; above it, every
// run ends by the rules.
TEST_F(Hostile, MemoryLimitsSweep) {
  if (wrapped()) GTEST_SKIP() << wrapperName() << " needs more memory than the limits leave";
#ifdef CGP_SANITIZE
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit any such limit";
#endif
  const struct {
    const char* name;
    rlim_t Sandbox::*limit;
    rlim_t from, to, step;
  } sweeps[] = {
      {"RLIMIT_DATA", &Sandbox::maxData, 32 << 10, 640 << 10, 8 << 10},
      {"RLIMIT_AS", &Sandbox::maxAddressSpace, 512 << 10, 6 << 20, 64 << 10},
  };
  for (const MemoryCase& c : memoryCases()) {
    for (const auto& sweep : sweeps) {
      SCOPED_TRACE(std::string(c.name) + ", " + sweep.name);
      TempTree tree;
      smallTree(tree);
      const auto before = tree.snapshot();
      bool started = false;  // a run at a smaller limit reached the tool's own code
      int completed = 0;
      for (rlim_t limit = sweep.from; limit <= sweep.to; limit += sweep.step) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Sandbox box{tree.root()};
        if (c.readOnly) box.readOnly = {"p.slice/q.slice"};
        box.*sweep.limit = limit;
        const RunResult r = runSandboxed(kBin, box);
        // The loader's words, or static glibc's start-up, before main.
        const bool loaderFailed = (r.status == 127 && (r.err.find("error while loading shared libraries") != std::string::npos ||
                                                       r.err.find("allocate TLS") != std::string::npos)) ||
                                  (r.status == -1 && r.err.empty());
        if (!started && loaderFailed) continue;
        started = true;
        EXPECT_EQ(memoryOutcomeProblem(r, c.full, c.ownPanic), "") << r.err;
        EXPECT_TRUE(onlyLinesWritten(tree, before));
        completed += r.err == c.full;
      }
      EXPECT_TRUE(started);
      EXPECT_GT(completed, 0) << "no limit in the sweep was large enough";
    }
  }
}

// Every system call the tool's own code makes, failed in turn with each of
// a few errors: each run ends 0 with every file written, or 2 with one
// panic line that gives the injected error (or says memory ran out) and
// names a place of the tree.
TEST_F(Hostile, EverySystemCallFailingInTurn) {
  if (wrapped()) GTEST_SKIP() << "runs the tool under strace, not under " << wrapperName();
  if (const std::string why = programMissing(kStrace, "strace"); !why.empty()) GTEST_SKIP() << why;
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
