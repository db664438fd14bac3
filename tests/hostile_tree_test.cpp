// Trees no kernel makes: odd entries, huge directories, chains deeper than
// PATH_MAX or any stack.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "hostile.h"
#include "sandbox.h"
#include "tool.h"
#include "tree.h"

namespace {

int heldFifo = -1;  // a FIFO that a case keeps open, and full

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
      // Writes into a full pipe fail at once instead of waiting for a reader
      // that never reads: the test holds the FIFO open, full, until the end.
      {"full FIFO with a reader in the file's place",
       [](const TempTree& t) {
         ::unlink(t.at("p.slice/cgroup.subtree_control").c_str());
         t.fifo("p.slice/cgroup.subtree_control");
         heldFifo = ::open(t.at("p.slice/cgroup.subtree_control").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         const std::string chunk(4096, 'x');
         while (::write(heldFifo, chunk.data(), chunk.size()) > 0) {
         }
       },
       2,
       "{root}/cgroup.subtree_control\n{root}/p.slice/cgroup.subtree_control\n"
       "panic: write {root}/p.slice/cgroup.subtree_control: resource temporarily unavailable\n",
       kLine, {"cgroup.subtree_control"}},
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
    if (heldFifo >= 0) ::close(std::exchange(heldFifo, -1));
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

// Descriptors that run out at a directory's open, the levels above it held:
// each level's child sorts before its file, so the walk goes down first.
TEST_F(Hostile, DescriptorsRunOutAtADirectory) {
  if (wrapped()) GTEST_SKIP() << wrapperName() << " needs descriptors of its own";
  constexpr int kDepth = 5;
  TempTree tree;
  tree.file("cgroup.controllers", "cpu io\n");
  tree.file("cgroup.subtree_control");
  std::string rel = "a.slice";
  for (int d = 1; d < kDepth; ++d) rel.append("/a.slice");
  tree.file(rel + "/cgroup.subtree_control");  // and each level above it
  for (std::string up = rel; up.find('/') != std::string::npos;) {
    up.resize(up.rfind('/'));
    tree.file(up + "/cgroup.subtree_control");
  }
  const std::string deepest = kRoot + "/" + rel;
  Sandbox box{tree.root()};
  box.maxFds = 3 + kDepth;  // 0-2 and the levels above the deepest
  const RunResult r = runSandboxed(kBin, box);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kLine + "panic: open " + deepest + ": too many open files\nhint: the walk holds one open directory "
                   "per level of the tree, " + std::to_string(kDepth) + " levels here, and the limit of open files is " +
                   std::to_string(box.maxFds) + " (ulimit -n, LimitNOFILE=): raise it above the depth plus 4\n");
}

// A chain of directories deeper than any stack of frames would hold: depth
// costs the walk heap and descriptors, never stack.
TEST_F(Hostile, DeepChainsCostHeapNotStack) {
  if (wrapped()) GTEST_SKIP() << wrapperName() << " needs descriptors of its own";
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  // 19,000 levels overflow 8 MiB of stack one frame per level.
  const int deepest = static_cast<int>(std::min<rlim_t>(lim.rlim_max, 1 << 20)) - 500;
  if (deepest < 19000) GTEST_SKIP() << "the descriptor limit (" << lim.rlim_max << ") allows too shallow a chain";
  const struct {
    const char* name;
    int depth;
    rlim_t stack;  // 0: the default
  } cases[] = {
      // The smaller first: a run's peak counts what its parent held at the fork.
      {"a small stack", 3000, 256 << 10},
      {"as deep as the descriptors allow", 19000, 0},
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
#ifndef CGP_SANITIZE  // a sanitizer's shadow memory is not the tool's
    // A level costs its listing's first small block and its bookkeeping, no more.
    EXPECT_LE(r.maxRssKiB, 2048 + c.depth);
#endif
    std::printf("%s: %d levels, peak RSS %ld KiB\n", c.name, c.depth, r.maxRssKiB);
  }
}

}  // namespace
