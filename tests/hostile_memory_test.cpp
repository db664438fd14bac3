// Huge files, memory that runs out, allocations that fail and real limits:
// a report where it ran out, never a crash, never a write that is not the line.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "hostile.h"
#include "sandbox.h"
#include "tool.h"
#include "tree.h"

namespace {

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

// A file of white space around one name: its text is held once, as it was
// read, whatever the line costs.
TEST_F(Hostile, ControllersTextIsHeldOnce) {
  if (wrapped()) GTEST_SKIP() << "too slow under " << wrapperName();
  TempTree tree;
  {
    std::string content(31u << 20, ' ');
    content.append("cpu").append(31u << 20, '\t').append("\n");
    tree.file("cgroup.controllers", content);
  }
  ::malloc_trim(0);  // what the test freed would count in the forked run's peak
  tree.file("cgroup.subtree_control");
  const RunResult r = runSandboxed(kBin, {tree.root()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "+cpu\n" + kRoot + "/cgroup.subtree_control\n");
#ifndef CGP_SANITIZE  // a sanitizer's shadow memory is not the tool's
  EXPECT_LE(r.maxRssKiB, (62 << 10) * 13 / 10);
#endif
  std::printf("62 MiB of white space around one name: peak RSS %ld KiB\n", r.maxRssKiB);
}

// A write refused for controllers the cgroup is not offered (the kernel's
// "no such file or directory", made here with strace) on a huge line: the
// hints compare the line with what the cgroup and its parent list, at a
// cost linear in the line and within the same memory as a run that succeeds.
TEST_F(Hostile, HintsOnAHugeLineStayBounded) {
  if (const std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string child = kRoot + "/p.slice";
  const struct {
    const char* name;
    std::function<std::string()> names;  // the root's cgroup.controllers, without its line feed
    std::string offered;  // the child's
    std::string hints;    // what the report says after the panic line
  } cases[] = {
      {"a million distinct names, all offered to the child",
       [] {
         std::string t;
         for (int i = 0; i < 1000000; ++i) t.append(i ? " " : "").append("c").append(std::to_string(i));
         return t;
       },
       "", "hint: what " + child + " is offered cannot be seen: read " + child + "/cgroup.controllers: file too large\n"},
      {"64 MiB of one-letter names, none offered to the child", [] {
         std::string t(64u << 20, ' ');
         for (size_t i = 0; i < t.size(); i += 2) t[i] = 'a';
         t.pop_back();
         return t;
       },
       "b\n", ""},
  };
  SkippedCases skipped;
  // Made one at a time, the smallest first: a run's peak counts its parent's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef CGP_SANITIZE
    // Its point is the peak memory, which a sanitizer's shadow hides, and
    // the sanitizer makes its 32 million names slow.
    if (c.offered == "b\n") {
      skipped.add(c.name, "measures memory, which a sanitizer's shadow memory hides");
      continue;
    }
#endif
    TempTree tree;
    std::string names = c.names();
    [[maybe_unused]] const size_t size = names.size() + 1;  // unused where sanitizers run
    tree.file("cgroup.controllers", names + "\n");
    tree.file("cgroup.subtree_control");
    tree.file("p.slice/cgroup.controllers", c.offered.empty() ? names + "\n" : c.offered);
    names = std::string();
    tree.file("p.slice/cgroup.subtree_control");
    // The number, among the run's writes, of the one into the child's file.
    int writes = 0, files = 0, into = 0;
    for (const std::string& call : tracedCalls(kBin, {tree.root()}, "write")) {
      ++writes;
      if (!call.starts_with("write(2,") && ++files == 2) into = writes;
    }
    ASSERT_GT(into, 0);
    ::malloc_trim(0);  // what the test freed would count in the forked run's peak
    const RunResult r = runUnderStrace(
        {tree.root()}, {"-e", "trace=write", "-e", "inject=write:error=ENOENT:when=" + std::to_string(into)}, {kBin});
    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(r.seconds, 30);
    EXPECT_EQ(r.status, 2);
    const std::string panic = child + "/cgroup.subtree_control\npanic: write " + child +
                              "/cgroup.subtree_control: no such file or directory\n";
    const size_t at = r.err.find(panic);
    ASSERT_NE(at, std::string::npos) << r.err.substr(0, 200);
    const std::string hints = r.err.substr(at + panic.size());
    if (!c.hints.empty()) {
      EXPECT_EQ(hints, c.hints);
    } else {
      // Every name is missing: a page of them and a count of the rest; the
      // parent's file, the whole line, is no kernel's list.
      EXPECT_TRUE(hints.starts_with("hint: " + child + " is not offered a a a ")) << hints.substr(0, 200);
      EXPECT_NE(hints.find(" more: its parent has not enabled it for its children\nhint: what " + kRoot +
                           " enables cannot be seen: read " + kRoot + "/cgroup.subtree_control: file too large\n"),
                std::string::npos) << hints.substr(0, 200);
      EXPECT_LT(hints.size(), size_t{3} << 12);
    }
#ifndef CGP_SANITIZE  // a sanitizer's shadow memory is not the tool's
    EXPECT_LE(r.maxRssKiB, static_cast<long>(2.8 * static_cast<double>(size) / 1024 + 2048));
#endif
    std::printf("%s: %.2f s, peak RSS %ld KiB\n", c.name, r.seconds, r.maxRssKiB);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.reason();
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

// The heap full from the N-th allocation on, for every N, with only what is
// freed to reuse: the memory held back from the start is room enough to
// report where memory ran out wherever the N-th allocation failing alone is
// reported at its place.
TEST_F(Hostile, FullHeapStillReportsWhereItRanOut) {
  if (wrapped()) GTEST_SKIP() << wrapperName() << " has its own allocator";
  const MemoryCase c = memoryCases()[0];
  TempTree tree;
  smallTree(tree);
  Sandbox box = memoryBox(tree, c);
  const int made = allocationsOf(box, c);
  ASSERT_GT(made, 10) << "the counting run did not report as it should";
  const auto panicOf = [](const std::string& err) {
    const size_t p = err.find("panic: ");
    return p == std::string::npos ? std::string() : err.substr(p, err.find('\n', p) - p);
  };
  int placed = 0;
  for (int n = 1; n <= made; ++n) {
    SCOPED_TRACE("the heap full from allocation " + std::to_string(n) + " of " + std::to_string(made));
    box.env = {"LD_PRELOAD=" CGP_FAILALLOC, "CGP_FAIL_ALLOC_ONLY=" + std::to_string(n)};
    const std::string alone = panicOf(runSandboxed(kBin, box).err);
    box.env = {"LD_PRELOAD=" CGP_FAILALLOC, "CGP_FAIL_ALLOC_FROM=" + std::to_string(n), "CGP_FAIL_ALLOC_REUSE=1"};
    const RunResult r = runSandboxed(kBin, box);
    EXPECT_EQ(memoryOutcomeProblem(r, c.full, c.ownPanic), "") << r.err;
    if (alone.empty() || alone == "panic: cannot allocate memory") continue;
    ++placed;
    EXPECT_EQ(panicOf(r.err), alone);
  }
  EXPECT_GT(placed, 3);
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

}  // namespace
