/*
 * Checks the advice given for a failed system call by handing writeHints and hintsFor an errno
 * directly, so no call has to be refused for real. Each table row shapes a temporary tree, and the
 * state of that tree, not the errno alone, decides which wording is expected. Expected texts are
 * kept with placeholders and pass through fill, which makes them the exact lines to compare.
 * writeHints also takes a descriptor opened before the row's later changes, so the tests can show
 * a cgroup that vanished or was replaced in between.
 */
#include "hints.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "error.h"
#include "tree.h"

namespace {

using Lines = std::vector<std::string>;

// Puts the failing cgroup's directory for "{d}" and the tree's root for "{r}".
// The hint for running out of descriptors at `levels` deep.
std::string openFilesHint(long levels) {
  // The soft limit is read from the running process, so the expected text holds on a machine with
  // any limit.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return "the walk holds one open directory per level of the tree, " + std::to_string(levels) +
         " levels here, and the limit of open files is " + std::to_string(lim.rlim_cur) +
         " (ulimit -n, LimitNOFILE=): raise it above the depth plus 4";
}

// "{open files}" stands for the hint for running out of descriptors at cg.
Lines fill(const Lines& texts, const TempTree& tree) {
  // The failing cgroup is always the directory cg right under the tree's root, so a row may use
  // {d} even where that directory does not exist.
  const std::string cg = tree.at("cg");
  Lines out;
  for (std::string t : texts) {
    // Only a text that is exactly the placeholder is swapped, not one that contains it. The depth
    // is the number of slashes in the absolute path: /tmp/t/cg gives 3 levels.
    if (t == "{open files}") t = openFilesHint(std::count(cg.begin(), cg.end(), '/'));
    // The rows hold bare wording; the prefix and the newline are added here, once for each hint.
    // An empty list stays empty, which is how a row says that no hint is expected.
    out.push_back("hint: " + replaceAll(replaceAll(t, "{d}", cg), "{r}", tree.root()) + "\n");
  }
  return out;
}

// The hint for a refused access, which depends on who runs the tests.
std::string refused(const std::string& path) {
  // The path may still hold {d}, as the rows pass it: fill replaces it later, so the result must
  // go through fill before it is compared.
  if (::geteuid() != 0) return "access to " + path + " was refused: run the tool as root, on a writable cgroup hierarchy";
  return "access to " + path + " was refused to root: a security module's policy (SELinux, AppArmor) or the file's "
         "attributes (immutable) refuse it; check them";
}

// Shared by the rows where cg is removed and stays away: ENOENT and ENODEV must both lead to the
// same advice.
const Lines kGone = {"the cgroup {d} was removed while the tool ran, as when a pod ends", "running again is safe"};

struct WriteCase {
  const char* name;
  // Must leave a directory cg behind, because the test opens it straight afterwards and stops if
  // it cannot.
  std::function<void(const TempTree&)> before;  // the tree when the walk opened cg
  // Runs while the descriptor of cg is held, so it may remove or replace the directory.
  std::function<void(const TempTree&)> after;   // what changed since, up to the failure
  int errnum;
  // The text whose write is said to have failed, with its newline; the hints for ENOENT depend on
  // comparing its names with what cg is offered.
  std::string line;
  Lines hints;
};

// Writing the file also brings the directory into being, so rows that call this need no separate
// dir call.
void offered(const TempTree& t, const std::string& rel, const std::string& controllers) {
  t.file(rel + "/cgroup.controllers", controllers);
}

void none(const TempTree&) {}

// Each errno as the write of cg's cgroup.subtree_control would meet it, with
// the walk's descriptor of cg held across the changes that came after it.
TEST(WriteHints, SayWhatTheCgroupShowsAtTheFailure) {
  // In the first row the line asks for cpu, io, memory and pids while cg is offered cpu and
  // memory, which leaves "io pids" for the hint. The name cg is a prefix of cgroup.subtree_control
  // and so sorts before it, which calls for the second hint. The overlong line counts 1 plus sign,
  // 4200 letters and 1 newline: 4202 bytes.
  const WriteCase cases[] = {
      {"controller not offered to a child written before its parent",
       [](const TempTree& t) { offered(t, "cg", "cpu memory\n"); }, none, ENOENT, "+cpu +io +memory +pids\n",
       {"{d} is not offered io pids: its parent has not enabled it for its children",
        "its name sorts before cgroup.subtree_control, so it is written before its parent's own file: enable "
        "them in {r}/cgroup.subtree_control first, then run again"}},
      {"offered by now", [](const TempTree& t) { offered(t, "cg", "cpu\n"); }, none, ENOENT, "+cpu\n",
       {"{d} is offered every controller of the line now: its parent enabled them after the write failed; "
        "running again is safe"}},
      {"what it is offered cannot be read", [](const TempTree& t) { t.dir("cg/cgroup.controllers"); }, none, ENOENT,
       "+cpu\n", {"what {d} is offered cannot be seen: read {d}/cgroup.controllers: is a directory"}},
      {"removed", [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       [](const TempTree& t) { removeTree(t.at("cg")); }, ENOENT, "+cpu\n", kGone},
      {"removed and made again under its name", [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       [](const TempTree& t) {
         // The path exists again afterwards, with the same content, so looking it up by name would
         // show nothing amiss; only the held descriptor still refers to the removed directory.
         removeTree(t.at("cg"));
         offered(t, "cg", "cpu\n");
       },
       ENOENT, "+cpu\n",
       {"the cgroup {d} was removed and made again under the same name while the tool ran, as when a pod is "
        "made anew",
        "running again is safe"}},
      {"removed before the write", [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       [](const TempTree& t) { removeTree(t.at("cg")); }, ENODEV, "+cpu\n", kGone},
      {"processes inside", [](const TempTree& t) { t.file("cg/cgroup.procs", "101\n202\n303\n"); }, none, EBUSY,
       "+cpu\n",
       {"{d} holds 3 processes of its own: cgroup v2 enables no domain controller below a cgroup with processes "
        "(the no-internal-process rule)",
        "move the processes into a child cgroup"}},
      {"the process has left", [](const TempTree& t) { t.file("cg/cgroup.procs", "101\n"); },
       [](const TempTree& t) { t.file("cg/cgroup.procs"); }, EBUSY, "+cpu\n",
       {"{d} holds no process now: one has left since the write failed; running again is safe"}},
      {"threaded", [](const TempTree& t) { t.file("cg/cgroup.type", "domain threaded\n"); }, none, EOPNOTSUPP,
       "+memory\n",
       {"{d} is of type \"domain threaded\": domain controllers (memory, io, ...) cannot be enabled in a threaded "
        "subtree, and a domain invalid cgroup takes none"}},
      {"no longer threaded", [](const TempTree& t) { t.file("cg/cgroup.type", "domain threaded\n"); },
       [](const TempTree& t) { t.file("cg/cgroup.type", "domain\n"); }, EOPNOTSUPP, "+memory\n",
       {"{d} is a plain domain now: it was in a threaded subtree when the write failed and has left it since; "
        "running again is safe"}},
      {"empty name", [](const TempTree& t) { t.dir("cg"); }, none, EINVAL, "+cpu + +io\n",
       {"the line holds an empty controller name, from an empty cgroup.controllers at the root or odd spacing "
        "in it; the kernel takes only names it knows"}},
      {"unknown name", [](const TempTree& t) { t.dir("cg"); }, none, EINVAL, "+cpu\n",
       {"the kernel refused a controller name it does not know, or the cpu controller while realtime "
        "processes run outside the root cgroup"}},
      {"line longer than a page", [](const TempTree& t) { t.dir("cg"); }, none, E2BIG, "+" + std::string(4200, 'c') + "\n",
       {"the enable line is 4202 bytes, more than the kernel takes in one write to a cgroup file (a page, " +
        std::to_string(::sysconf(_SC_PAGESIZE)) +
        " bytes): the root's cgroup.controllers names far more than a kernel offers"}},
      {"refused", [](const TempTree& t) { t.dir("cg"); }, none, EACCES, "+cpu\n",
       {refused("{d}/cgroup.subtree_control")}},
      {"refused, as by an immutable file", [](const TempTree& t) { t.dir("cg"); }, none, EPERM, "+cpu\n",
       {refused("{d}/cgroup.subtree_control")}},
      {"read-only", [](const TempTree& t) { t.dir("cg"); }, none, EROFS, "+cpu\n",
       {"the cgroup hierarchy is mounted read-only, as in many containers: run the tool on the host, or mount "
        "/sys/fs/cgroup read-write"}},
      {"too many open files", [](const TempTree& t) { t.dir("cg"); }, none, EMFILE, "+cpu\n", {"{open files}"}},
      {"other errors have no hint", [](const TempTree& t) { t.dir("cg"); }, none, EIO, "+cpu\n", {}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    c.before(tree);
    // Opened between the two changes on purpose: opened any later, it would fail for a removed cg
    // or refer to the new directory of a remade one.
    const int cgroupFd = ::open(tree.at("cg").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(cgroupFd, 0);
    c.after(tree);
    // Whole lists are compared, so a missing, extra or reordered hint fails the row.
    EXPECT_EQ(writeHints(cgroupFd, tree.at("cg"), c.errnum, c.line), fill(c.hints, tree));
    ::close(cgroupFd);
  }
}

// A root bounded to fewer capabilities (as a hardened unit is) hears why.
TEST(WriteHints, RootWithoutSchedulingRightsIsToldSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop a capability";
  TempTree tree;
  tree.dir("cg");
  const int cgroupFd = ::open(tree.at("cg").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(cgroupFd, 0);
  // Built before the fork, so the child has only to compare.
  const Lines want = fill({"access to {d}/cgroup.subtree_control was refused to root without CAP_SYS_NICE (a unit's "
                           "CapabilityBoundingSet=, a container's capabilities): enabling cpuset moves the processes "
                           "below it, which needs it"},
                          tree);
  // A capability dropped from the bounding set cannot be put back, so a child gives it up and the
  // test process keeps its own for the tests that follow.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // If the drop fails, writeHints is not called and the child reports failure, so the test
    // cannot pass with the capability still in the bounding set.
    const bool same = ::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE) == 0 && writeHints(cgroupFd, tree.at("cg"), EPERM, "+cpuset\n") == want;
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, which
    // would otherwise print buffered output twice. The exit status is the child's only report.
    _exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal fails here too, as it did not exit normally.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(cgroupFd);
}

TEST(Hints, ExplainFailuresOutsideTheWrites) {
  const struct {
    const char* name;
    std::function<void(const TempTree&)> build;
    int errnum;
    // The last part of the path matters as much as the errno: ENOENT on cgroup.controllers is told
    // apart by whether cg exists and, if not, whether the root has a cgroup.controllers of its
    // own.
    std::string file;  // relative path that failed
    Lines hints;
  } cases[] = {
      {"not a cgroup", [](const TempTree& t) { t.dir("cg"); }, ENOENT, "cg/cgroup.controllers",
       {"{d} is not a cgroup v2 directory: it has no cgroup.controllers"}},
      {"root not made yet", [](const TempTree& t) { t.file("cgroup.controllers"); }, ENOENT,
       "cg/cgroup.controllers",
       {"{d} does not exist yet: the kubelet creates it at its start (systemd cgroup driver), and so does "
        "starting the slice unit",
        "run the tool once it exists: after kubepods.slice, as cgpropagate.service does"}},
      {"no cgroup v2 at all", none, ENOENT, "cg/cgroup.controllers",
       {"{r} is not a cgroup v2 (unified) hierarchy: the host runs cgroup v1 or a hybrid layout",
        "boot with systemd.unified_cgroup_hierarchy=1 to run the tool"}},
      {"controllers refused", none, EACCES, "cg/cgroup.controllers", {refused("{d}/cgroup.controllers")}},
      {"controllers file that never ends", none, EFBIG, "cg/cgroup.controllers",
       {"{d}/cgroup.controllers is longer than the tool takes: the kernel's list is one short line, so something "
        "else stands in its place"}},
      {"root that is a link or a file", none, ENOTDIR, "cg",
       {"{d} is a symbolic link or a file, not a cgroup directory that the kubelet or its slice unit made: "
        "remove it, and let them make the cgroup"}},
      {"directory refused", none, EACCES, "cg", {refused("{d}")}},
      {"too many open files", none, EMFILE, "cg", {"{open files}"}},
      {"a write's hints come with it", none, EBUSY, "cg/cgroup.subtree_control", {}},
      {"other errors have no hint", none, EIO, "cg", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    c.build(tree);
    // Nothing is opened here: the error is put together from the operation, the path and the
    // errno. For cgroup.subtree_control the expected list is empty even with EBUSY, since those
    // hints are made by writeHints at the time of the write.
    EXPECT_EQ(hintsFor(sysError("open", tree.at(c.file), c.errnum)), fill(c.hints, tree));
  }
}

}  // namespace
