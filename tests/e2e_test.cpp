// The built binary at its fixed root, inside a private mount namespace:
// the host's /sys/fs/cgroup is never touched.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <thread>

#include "sandbox.h"
#include "tool.h"
#include "tree.h"

namespace {

const std::string kLine = "+cpu +io +memory +pids\n";
constexpr uid_t kNobody = 65534;

const std::string kBestEffort = "kubepods-besteffort.slice";
const std::string kPod1 = kBestEffort + "/kubepods-besteffort-pod1.slice";
const std::string kBurstable = "kubepods-burstable.slice";
const std::string kPod2 = "kubepods-pod2.slice";

// A small node: QoS slices, pod slices with container scopes, interface files.
void nodeTree(const TempTree& t) {
  const std::string scope = kPod1 + "/cri-containerd-0a1b.scope";
  for (const std::string& cg : {std::string(), kBestEffort, kPod1, kBurstable, kPod2, scope}) {
    const std::string at = cg.empty() ? "" : cg + "/";
    t.file(at + "cgroup.controllers", "cpu io memory pids\n");
    t.file(at + "cgroup.procs");
    t.file(at + "cgroup.subtree_control");
    t.file(at + "cpu.weight", "100\n");
    t.file(at + "memory.max", "max\n");
  }
}

const std::vector<std::string> kNodeOrder = {
    "cgroup.subtree_control",
    kBestEffort + "/cgroup.subtree_control",
    kPod1 + "/cgroup.subtree_control",
    kBurstable + "/cgroup.subtree_control",
    kPod2 + "/cgroup.subtree_control",
};

std::string pathsAtRoot(const std::vector<std::string>& rels) {
  std::string out;
  for (const std::string& rel : rels) out += kRoot + "/" + rel + "\n";
  return out;
}

std::vector<std::string> firstOf(const std::vector<std::string>& v, size_t n) { return {v.begin(), v.begin() + n}; }

class EndToEnd : public SandboxTest {
 protected:
  // Runs the tool on `tree` and checks its output and every file afterwards.
  void expectRun(const TempTree& tree, const Sandbox& box, int status, const std::string& err,
                 const std::vector<std::string>& written) {
    auto want = tree.snapshot();
    for (const std::string& rel : written) want[rel] = kLine;
    const RunResult r = runSandboxed(kBin, box);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tree.snapshot(), want);
  }
};

TEST_F(EndToEnd, WritesEveryCgroupOfANode) {
  TempTree tree;
  nodeTree(tree);
  expectRun(tree, {tree.root()}, 0, kLine + pathsAtRoot(kNodeOrder), kNodeOrder);
}

// Names that only look like a scope, the file, or "." and "..": each is
// taken for what it is.
TEST_F(EndToEnd, LookalikeNamesAreTakenForWhatTheyAre) {
  const struct {
    const char* dir;  // holds a cgroup.subtree_control
    bool written;
  } dirs[] = {
      {".scope", false}, {"..slice", true}, {"...", true},       {"a.Scope", true},
      {"scope", true},   {"x-scope", true}, {"p.scope", false}, {"p.scope.slice", true},
  };
  const char* files[] = {"xcgroup.subtree_control", "cgroup.subtree_control.bak", "Cgroup.subtree_control"};
  TempTree tree;
  tree.file("cgroup.controllers", "cpu io memory pids\n");
  std::vector<std::string> written;
  for (const auto& d : dirs) {
    tree.file(std::string(d.dir) + "/cgroup.subtree_control");
    if (d.written) written.push_back(std::string(d.dir) + "/cgroup.subtree_control");
  }
  for (const char* f : files) tree.file(f, "keep\n");
  std::sort(written.begin(), written.end());
  expectRun(tree, {tree.root()}, 0, kLine + pathsAtRoot(written), written);
}

TEST_F(EndToEnd, ArgumentsAndEnvironmentChangeNothing) {
  TempTree tree;
  nodeTree(tree);
  Sandbox box{tree.root()};
  box.args = {"--help", "-n", "/tmp", ""};
  box.env = {"LANG=de_DE.UTF-8", "LC_ALL=tr_TR.UTF-8", "ROOT=/tmp", "CGPROPAGATE_ROOT=/tmp", "PATH=/nowhere"};
  expectRun(tree, box, 0, kLine + pathsAtRoot(kNodeOrder), kNodeOrder);
}

TEST_F(EndToEnd, MissingControllersFileStopsBeforeAnyWrite) {
  const std::string panic = "panic: failed to read cgroup.controllers: open " + kRoot +
                            "/cgroup.controllers: no such file or directory\n";
  TempTree tree;
  nodeTree(tree);
  ::unlink(tree.at("cgroup.controllers").c_str());
  expectRun(tree, {tree.root()}, 2,
            panic + "hint: " + kRoot + " is not a cgroup v2 directory: it has no cgroup.controllers\n", {});

  // No kubepods.slice at all, on a file system that is no cgroup v2 hierarchy.
  expectRun(tree, {""}, 2,
            panic + "hint: /sys/fs/cgroup is not a cgroup v2 (unified) hierarchy: the host runs cgroup v1 or a "
                    "hybrid layout\nhint: boot with systemd.unified_cgroup_hierarchy=1 to run the tool\n",
            {});
}

TEST_F(EndToEnd, ControllersFileThatIsALinkIsNotRead) {
  const std::string file = kRoot + "/cgroup.controllers";
  {
    TempTree tree;
    nodeTree(tree);
    tree.file("elsewhere", "cpu io memory pids\n");
    ::unlink(tree.at("cgroup.controllers").c_str());
    tree.link("cgroup.controllers", "elsewhere");
    expectRun(tree, {tree.root()}, 2,
              "panic: failed to read cgroup.controllers: open " + file + ": too many levels of symbolic links\n"
              "hint: " + file + " is a symbolic link, which the tool never reads through: a real cgroup file is "
              "never one, so something else stands in its place\n",
              {});
  }
}

TEST_F(EndToEnd, NoDescriptorForTheControllersFile) {
  const std::string file = kRoot + "/cgroup.controllers";
  if (wrapped()) GTEST_SKIP() << wrapperName() << " needs descriptors of its own";
#ifndef CGP_STATIC
  GTEST_SKIP() << "with no descriptor beside 0-2 a dynamic build cannot load its C library; the static build runs this";
#endif
  {
    TempTree tree;
    nodeTree(tree);
    Sandbox box{tree.root()};
    box.maxFds = 3;
    expectRun(tree, box, 2,
              "panic: failed to read cgroup.controllers: open " + file + ": too many open files\n"
              "hint: the tool opens cgroup.controllers before it walks the tree, and the limit of open files is 3 "
              "(ulimit -n, LimitNOFILE=): raise it above the number of levels of the tree plus 4, as the walk holds "
              "one open directory per level\n",
              {});
  }
}

// Gives nobody every cgroup file of the node but the burstable slice's.
void ownedByNobodyButBurstable(const TempTree& tree) {
  for (const std::string& rel : kNodeOrder) {
    if (!rel.starts_with(kBurstable)) {
      ASSERT_EQ(::chown(tree.at(rel).c_str(), kNobody, kNobody), 0);
    }
  }
}

TEST_F(EndToEnd, RefusedWriteEndsTheRunAtThatFile) {
  const std::string failing = kRoot + "/" + kBurstable + "/cgroup.subtree_control";
  const std::string before = kLine + pathsAtRoot(firstOf(kNodeOrder, 4));
  {
    SCOPED_TRACE("read-only mount");
    TempTree tree;
    nodeTree(tree);
    Sandbox box{tree.root()};
    box.readOnly = {kBurstable};
    expectRun(tree, box, 2,
              before + "panic: open " + failing + ": read-only file system\n" +
                  "hint: the cgroup hierarchy is mounted read-only, as in many containers: run the tool on the "
                  "host, or mount /sys/fs/cgroup read-write\n",
              firstOf(kNodeOrder, 3));
  }
  {
    SCOPED_TRACE("file the user may not write");
    TempTree tree;
    nodeTree(tree);
    ownedByNobodyButBurstable(tree);
    Sandbox box{tree.root()};
    box.uid = kNobody;
    expectRun(tree, box, 2,
              before + "panic: open " + failing + ": permission denied\n" + "hint: access to " + failing +
                  " was refused: run the tool as root, on a writable cgroup hierarchy\n",
              firstOf(kNodeOrder, 3));
  }
  SkippedCases skipped;
  // The tool under unshare, not under the wrapper.
  if (std::string why = wrapped() ? "runs the tool under unshare, not under " + wrapperName()
                                  : programMissing(kUnshare, "unshare");
      !why.empty()) {
    skipped.add("root of a user namespace only", why);
  } else {
    SCOPED_TRACE("root of a user namespace only");
    TempTree tree;
    nodeTree(tree);
    ownedByNobodyButBurstable(tree);
    Sandbox box{tree.root()};
    box.uid = kNobody;
    box.wrap = false;
    box.args = {"--user", "--map-root-user", kBin};
    auto want = tree.snapshot();
    for (const std::string& rel : firstOf(kNodeOrder, 3)) want[rel] = kLine;
    const RunResult r = runSandboxed(kUnshare, box);
    if (r.status == 1 && r.err.starts_with("unshare: ")) {
      skipped.add("root of a user namespace only", "no user namespace for nobody: " + r.err);
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, before + "panic: open " + failing + ": permission denied\n" + "hint: access to " + failing +
                           " was refused to the root of a user namespace (uid 65534 outside it), which does not own "
                           "the cgroup files: run the tool as the host's root\n");
      EXPECT_EQ(tree.snapshot(), want);
    }
  }
  {
    SCOPED_TRACE("symbolic link in the file's place");
    TempTree tree;
    TempTree outside;
    nodeTree(tree);
    outside.file("precious", "keep\n");
    ::unlink(tree.at(kBurstable + "/cgroup.subtree_control").c_str());
    tree.link(kBurstable + "/cgroup.subtree_control", outside.at("precious"));
    expectRun(tree, {tree.root()}, 2,
              before + "panic: open " + failing + ": too many levels of symbolic links\n" +
                  "hint: a symbolic link is never written through; a real cgroup file is never one\n",
              firstOf(kNodeOrder, 3));
    EXPECT_EQ(readAll(outside.at("precious")), "keep\n");
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.reason();
}

TEST_F(EndToEnd, DirectoryThatCannotBeListedEndsTheRunAtItsPlace) {
  TempTree tree;
  nodeTree(tree);
  for (const std::string& rel : kNodeOrder) ASSERT_EQ(::chown(tree.at(rel).c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(tree.at(kBestEffort).c_str(), 0311), 0);
  Sandbox box{tree.root()};
  box.uid = kNobody;
  const std::string dir = kRoot + "/" + kBestEffort;
  expectRun(tree, box, 2,
            kLine + pathsAtRoot(firstOf(kNodeOrder, 1)) + "panic: open " + dir + ": permission denied\n" +
                "hint: access to " + dir + " was refused: run the tool as root, on a writable cgroup hierarchy\n",
            firstOf(kNodeOrder, 1));
}

TEST_F(EndToEnd, RootThatIsALinkWritesNothing) {
  TempTree tree;
  nodeTree(tree);
  Sandbox box{tree.root()};
  box.rootLink = true;
  expectRun(tree, box, 2,
            kLine + "panic: open " + kRoot + ": not a directory\nhint: " + kRoot +
                " is a symbolic link or a file, not a cgroup directory that the kubelet or its slice unit made: "
                "remove it, and let them make the cgroup\n",
            {});
}

// Listing failures that a kernel gives rarely (an I/O error), injected into
// the tool's own calls: at the root nothing is written, below it the files
// named before it keep their line.
TEST_F(EndToEnd, ListingFailureEndsTheRun) {
  if (const std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* when;  // which listing call fails: two per directory
    std::string err;
    size_t written;
  } cases[] = {
      {"1", kLine + "panic: read " + kRoot + ": input/output error\n", 0},
      {"3", kLine + pathsAtRoot(firstOf(kNodeOrder, 1)) + "panic: read " + kRoot + "/" + kBestEffort +
                ": input/output error\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    TempTree tree;
    nodeTree(tree);
    auto want = tree.snapshot();
    for (const std::string& rel : firstOf(kNodeOrder, c.written)) want[rel] = kLine;
    const RunResult r = runUnderStrace(
        {tree.root()}, {"-e", "trace=getdents64", "-e", std::string("inject=getdents64:error=EIO:when=") + c.when}, {kBin});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(tree.snapshot(), want);
  }
}

// A write refused for a controller the cgroup is not offered (the kernel's
// "no such file or directory", made here with strace): whether the failing
// cgroup's own parent had its file written earlier in this run decides the
// advice, and only the run knows it, at whatever depth and after whichever
// subtrees the walk has left.
TEST_F(EndToEnd, NotOfferedHintKnowsWhetherTheParentWasWritten) {
  if (const std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string line = "+cpu +io\n";
  const auto changed = [](const std::string& parent) {
    return "hint: " + kRoot + parent + "/cgroup.subtree_control no longer enables io: it was changed after this run "
           "wrote it; running again is safe\n";
  };
  const auto sortsFirst = [](const std::string& parent) {
    return "hint: its name sorts before cgroup.subtree_control, so it is written before its parent's own file: enable "
           "them in " + kRoot + parent + "/cgroup.subtree_control first, then run again\n";
  };
  const struct {
    const char* child;
    std::vector<std::string> written;  // the files written before the child's, in the walk's order
    std::string hint;                  // the second hint
    std::vector<std::string> others = {};  // cgroups besides the root and the child
  } cases[] = {
      {"pod.slice", {""}, changed("")},
      {"a.slice", {}, sortsFirst("")},
      // The hints read the parent's file through the descriptor the walk
      // holds, which leaving the sibling's subtree must not have taken.
      {"pod.slice", {"", "kubepods-b.slice", "kubepods-b.slice/x.slice"}, changed(""),
       {"kubepods-b.slice", "kubepods-b.slice/x.slice"}},
      // A sibling entered and left before the root's own file.
      {"pod.slice", {"a.slice", "", }, changed(""), {"a.slice"}},
      // Three levels down, the parent a QoS slice: its own file decides, not the root's.
      {"qos.slice/pod.slice", {"", "qos.slice"}, changed("/qos.slice"), {"qos.slice"}},
      {"qos.slice/besteffort.slice", {""}, sortsFirst("/qos.slice"), {"qos.slice"}},
      {"a.slice/pod.slice", {"a.slice"}, changed("/a.slice"), {"a.slice"}},
      // A sibling's file written at the same depth is not the parent's.
      {"b.slice/a.slice", {"a.slice"}, sortsFirst("/b.slice"), {"a.slice", "b.slice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.child);
    TempTree tree;
    tree.file("cgroup.controllers", "cpu io\n");
    tree.file("cgroup.subtree_control");
    for (const std::string& other : c.others) tree.file(other + "/cgroup.subtree_control");
    tree.file(std::string(c.child) + "/cgroup.controllers", "cpu\n");
    tree.file(std::string(c.child) + "/cgroup.subtree_control");
    const std::string file = kRoot + "/" + c.child + "/cgroup.subtree_control";
    std::string before;
    for (const std::string& rel : c.written) before += kRoot + (rel.empty() ? "" : "/" + rel) + "/cgroup.subtree_control\n";
    // The number, among the run's writes, of the one into the child's file.
    int writes = 0, files = 0, into = 0;
    for (const std::string& call : tracedCalls(kBin, {tree.root()}, "write")) {
      ++writes;
      if (!call.starts_with("write(2,") && ++files == static_cast<int>(c.written.size()) + 1) into = writes;
    }
    ASSERT_GT(into, 0);
    const RunResult r = runUnderStrace(
        {tree.root()}, {"-e", "trace=write", "-e", "inject=write:error=ENOENT:when=" + std::to_string(into)}, {kBin});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, line + before + file + "\npanic: write " + file + ": no such file or directory\nhint: " + kRoot +
                         "/" + c.child + " is not offered io: its parent has not enabled it for its children\n" +
                         c.hint);
  }
}

// The root's own write refused for a controller its parent took back after
// the run read the root's cgroup.controllers: the write is held in the
// kernel (strace) while the test takes io from the root's file.
TEST_F(EndToEnd, RootsOwnWriteKnowsItIsTheRoots) {
  if (const std::string why = straceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempTree tree;
  tree.file("cgroup.controllers", "cpu io\n");
  tree.file("cgroup.subtree_control");
  tree.file("pod.slice/cgroup.subtree_control");
  const std::string file = kRoot + "/cgroup.subtree_control";
  int writes = 0, into = 0;
  for (const std::string& call : tracedCalls(kBin, {tree.root()}, "write")) {
    ++writes;
    if (into == 0 && !call.starts_with("write(2,")) into = writes;
  }
  ASSERT_GT(into, 0);
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, tree.root().c_str(), IN_OPEN), 0);
  std::atomic<bool> ran = false;
  // Once the tool has opened the root's file, and before its write returns.
  std::thread takeBack([&] {
    alignas(inotify_event) char buf[4096];
    for (bool opened = false; !opened;) {
      pollfd p{in, POLLIN, 0};
      if (ran || ::poll(&p, 1, 100) < 0) return;
      const ssize_t n = ::read(in, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        opened = opened || (e->len > 0 && std::string_view(e->name) == "cgroup.subtree_control");
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    tree.file("cgroup.controllers", "cpu\n");
  });
  // The write into the root's file, held 3 s before it fails.
  const RunResult r = runUnderStrace(
      {tree.root()}, {"-e", "trace=write", "-e", "inject=write:error=ENOENT:delay_enter=3000000:when=" + std::to_string(into)},
      {kBin});
  ran = true;
  takeBack.join();
  ::close(in);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "+cpu +io\n" + file + "\npanic: write " + file + ": no such file or directory\nhint: " + kRoot +
                       " is no longer offered io: its parent took them back after its cgroup.controllers was read; "
                       "running again enables what is offered then\n");
}

// On a file system whose listings give no entry types (ext2 without the
// filetype feature), each entry is examined instead, with the same result:
// links are not followed, and an entry gone before it is examined is passed
// over (made to look gone with strace).
TEST_F(EndToEnd, WalksAFileSystemWhoseListingsHaveNoTypes) {
  for (const auto& [path, name] : {std::pair{kMke2fs, "mke2fs"}, std::pair{kDebugfs, "debugfs"}}) {
    if (const std::string why = programMissing(path, name); !why.empty()) GTEST_SKIP() << why;
  }
  const std::string link = kRoot + "/" + kPod2 + "/cgroup.subtree_control";
  const struct {
    const char* name;
    std::function<void(const TempTree&)> change;
    std::string vanishing;  // entry that strace makes vanish before it is examined
    int status;
    std::string err;
    std::vector<std::string> written;
  } cases[] = {
      {"a node", [](const TempTree& t) { t.link("kubepods-link.slice", kPod2); }, "", 0,
       kLine + pathsAtRoot(kNodeOrder), kNodeOrder},
      {"a link to a directory in the file's place",
       [](const TempTree& t) {
         ::unlink(t.at(kPod2 + "/cgroup.subtree_control").c_str());
         t.link(kPod2 + "/cgroup.subtree_control", "../" + kBurstable);
       },
       "", 2, kLine + pathsAtRoot(kNodeOrder) + "panic: open " + link + ": too many levels of symbolic links\n"
       "hint: a symbolic link is never written through; a real cgroup file is never one\n",
       firstOf(kNodeOrder, 4)},
      {"a directory gone before it is examined", [](const TempTree&) {}, kBurstable, 0,
       kLine + pathsAtRoot({kNodeOrder[0], kNodeOrder[1], kNodeOrder[2], kNodeOrder[4]}),
       {kNodeOrder[0], kNodeOrder[1], kNodeOrder[2], kNodeOrder[4]}},
  };
  SkippedCases skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.vanishing.empty()) {
      const std::string why = straceUnavailable();
      if (!why.empty()) {
        skipped.add(c.name, why);
        continue;
      }
    }
    TempTree tree, images;
    nodeTree(tree);
    c.change(tree);
    const std::string image = images.at("tree.ext2");
    const std::string mkfs = kMke2fs + " -q -F -t ext2 -O ^filetype -d '" + tree.root() + "' '" + image + "' 4M";
    ASSERT_EQ(std::system(mkfs.c_str()), 0);
    Sandbox box{""};
    box.image = image;
    RunResult r;
    if (c.vanishing.empty()) {
      r = runSandboxed(kBin, box);
    } else {
      const int n = callNumber(tracedCalls(kBin, box, "newfstatat"), "newfstatat", "\"" + c.vanishing + "\"");
      ASSERT_GT(n, 0);
      ASSERT_EQ(std::system(mkfs.c_str()), 0);  // as it was before that run wrote it
      r = runUnderStrace(box, {"-e", "trace=newfstatat", "-e", "inject=newfstatat:error=ENOENT:when=" + std::to_string(n)},
                         {kBin});
    }
    if (r.status == 125 && r.err.find("mount image") != std::string::npos) GTEST_SKIP() << "no loop mount: " << r.err;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    for (const std::string& rel : kNodeOrder) {
      const std::string cat = kDebugfs + " -R 'cat /" + rel + "' '" + image + "' 2>/dev/null";
      FILE* p = ::popen(cat.c_str(), "r");
      ASSERT_NE(p, nullptr);
      char buf[256] = {};
      const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
      ::pclose(p);
      const bool written = std::find(c.written.begin(), c.written.end(), rel) != c.written.end();
      EXPECT_EQ(std::string(buf, n), written ? kLine : "") << rel;
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.reason();
}

}  // namespace
