// Standard input, output and error closed, failing, slow or non-blocking, and
// writes that fail: the report arrives whole or the run ends by the rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "hostile.h"
#include "sandbox.h"
#include "tool.h"
#include "tree.h"

namespace {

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
  if (const std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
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

// Whatever else stands in /dev/null's place must not receive the report of
// a tool started with 0-2 closed: a regular file, or a character device that
// is not the null device (a terminal, whose other end reads what it gets).
TEST_F(Hostile, ClosedStandardDescriptorsNeverOpenAFileInDevNullsPlace) {
  if (wrapped()) GTEST_SKIP() << "runs the tool from a shell, not under " << wrapperName();
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a terminal" : "a regular file");
    TempTree tree, decoy;
    smallTree(tree);
    decoy.file("null");
    int master = -1;
    std::string device = decoy.at("null");
    if (terminal) {
      master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(master, 0);
      ASSERT_EQ(::grantpt(master), 0);
      ASSERT_EQ(::unlockpt(master), 0);
      device = ::ptsname(master);
    }
    Sandbox box{tree.root()};
    box.wrap = false;
    box.binds = {{device, "/dev/null"}};
    box.args = {"-c", "exec <&- >&- 2>&- \"$0\"", kBin};
    EXPECT_EQ(runSandboxed(kShell, box).status, 0);
    for (const std::string& rel : kSmallFiles) EXPECT_EQ(readAll(tree.at(rel)), kLine) << rel;
    EXPECT_EQ(readAll(decoy.at("null")), "");
    if (master >= 0) {
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      EXPECT_LE(n, 0) << std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
      ::close(master);
    }
  }
}

// With any of 0, 1 and 2 closed, and /dev/null the null device or not, no
// report line goes to a file or directory that the tool opens itself:
// strace names what each descriptor written to is.
TEST_F(Hostile, ReportLinesNeverReachWhatTheToolOpens) {
  if (const std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const char* closing : {"exec <&- \"$0\"", "exec >&- \"$0\"", "exec 2>&- \"$0\"", "exec <&- >&- 2>&- \"$0\""}) {
    for (const bool usableNull : {true, false}) {
      SCOPED_TRACE(std::string(closing) + (usableNull ? "" : ", /dev/null a regular file"));
      TempTree tree, out, decoy;
      smallTree(tree);
      decoy.file("null");
      Sandbox box{tree.root()};
      if (!usableNull) box.binds = {{decoy.at("null"), "/dev/null"}};
      const RunResult r =
          runUnderStrace(box, {"-y", "-o", out.at("log"), "-e", "trace=write,writev"}, {kShell, "-c", closing, kBin});
      EXPECT_EQ(r.status, 0);
      std::istringstream log(readAll(out.at("log")));
      size_t reports = 0;
      for (std::string line; std::getline(log, line);) {
        if (line.find(" write(2<") == std::string::npos && line.find(" writev(2<") == std::string::npos) continue;
        ++reports;
        EXPECT_EQ(line.find("<" + kRoot), std::string::npos) << line;
      }
      EXPECT_GT(reports, 0u);
    }
  }
}

// Started with a standard descriptor closed and nothing to open in its
// place (no descriptor left): the tool stops before it reads or writes
// anything, and says why wherever standard error is there to take it.
TEST_F(Hostile, ClosedStandardDescriptorWithNothingInItsPlace) {
  if (const std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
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

// A line cut short is ended by the line feed that starts the next one; once
// that line feed alone went out, the line after starts with no other, and
// while nothing at all went out, the line after still starts with it. strace
// makes a write take part of a line (as a full pipe or a size limit does)
// on a full device, where the rest then fails; its log shows each line as
// the tool hands it over.
TEST_F(Hostile, ALineFeedAloneEndsACutLine) {
  if (const std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // Returns, for each path, the report call that was handed it, with the
  // enable line cut after 3 bytes and the first path's writev given
  // `writev` (an injection of strace's).
  const auto handed = [](const std::string& writev) {
    TempTree tree, out;
    smallTree(tree);
    Sandbox box{tree.root()};
    box.errSink = ErrSink::devFull;
    const RunResult r = runUnderStrace(box,
                                       {"-o", out.at("log"), "-s", "200", "-e", "trace=write,writev", "-e",
                                        "inject=write:retval=3:when=1", "-e", "inject=writev:" + writev + ":when=1"},
                                       {kBin});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines;
    std::istringstream log(readAll(out.at("log")));
    for (std::string line; std::getline(log, line);) {
      if (line.find(" write(2, ") != std::string::npos || line.find(" writev(2, ") != std::string::npos) {
        lines.push_back(line.substr(line.find(" write") + 1));
      }
    }
    return [lines](const std::string& path) {
      for (const std::string& l : lines) {
        if (l.find(path + "\"") != std::string::npos) return l;
      }
      return std::string();
    };
  };
  const std::string first = kRoot + "/cgroup.subtree_control", second = kRoot + "/p.slice/cgroup.subtree_control";
  const std::string afterLineFeed = "[{iov_base=\"\\n\", iov_len=1}, {iov_base=\"";
  // The first path's line takes its leading line feed alone, then fails:
  // it starts with the line feed; the second's does not.
  const auto ended = handed("retval=1");
  EXPECT_NE(ended(first).find(afterLineFeed + kRoot), std::string::npos) << ended(first);
  EXPECT_TRUE(ended(second).find("writev(2, [{iov_base=\"" + second) != std::string::npos) << ended(second);
  // Nothing of the first path's line went out: the enable line is still
  // cut, and the second's line starts with the line feed.
  const auto stillCut = handed("error=EIO");
  EXPECT_NE(stillCut(second).find(afterLineFeed + second), std::string::npos) << stillCut(second);

  // A line of which nothing went out was not cut: the next starts as it is.
  TempTree fresh;
  smallTree(fresh);
  const RunResult lost = runUnderStrace({fresh.root()}, {"-e", "trace=write", "-e", "inject=write:error=EIO:when=1"}, {kBin});
  EXPECT_EQ(lost.status, 0);
  std::string paths;
  for (const std::string& rel : kSmallFiles) paths += kRoot + "/" + rel + "\n";
  EXPECT_EQ(lost.err, paths);
}

// Each file's path is said before the file is opened: an operator who
// watches a run that hangs or is killed mid-write sees which file it was.
TEST_F(Hostile, EachPathIsSaidBeforeItsFileIsWritten) {
  if (const std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempTree tree;
  smallTree(tree);
  size_t said = 0, opened = 0;
  for (const std::string& call : tracedCalls(kBin, {tree.root()}, "openat,write,writev")) {
    // strace shows the first 32 bytes of each string: a path's line starts with the root.
    if ((call.starts_with("write(2, ") || call.starts_with("writev(2, ")) &&
        call.find("\"" + kRoot.substr(0, 30)) != std::string::npos) {
      ++said;
    } else if (call.starts_with("openat(") && call.find("cgroup.subtree_control\"") != std::string::npos) {
      ++opened;
      EXPECT_EQ(said, opened) << call;
    }
  }
  EXPECT_EQ(opened, kSmallFiles.size());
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
      const std::string why = straceUnavailable();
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

}  // namespace
