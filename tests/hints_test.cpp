#include "hints.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "error.h"
#include "tree.h"

namespace {

using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  std::function<void(const TempTree&)> build;
  int errnum;
  std::string file;  // relative path of the file that failed
  std::string line;  // enable line
  Lines hints;
};

// Puts the failing cgroup's directory for "{d}" and the tree's root for "{r}".
std::string fill(std::string text, const TempTree& tree) {
  return "hint: " + replaceAll(replaceAll(text, "{d}", tree.at("cg")), "{r}", tree.root()) + "\n";
}

void cgroup(const TempTree& t, const std::string& rel, const std::string& controllers) {
  t.file(rel + "/cgroup.controllers", controllers);
}

TEST(Hints, ExplainWhatTheKernelMeant) {
  const std::string scf = "cg/cgroup.subtree_control";
  const Case cases[] = {
      {"controller not offered to a child written before its parent",
       [](const TempTree& t) { cgroup(t, "cg", "cpu memory\n"); }, ENOENT, scf, "+cpu +io +memory +pids\n",
       {"{d} is not offered io pids: its parent has not enabled it for its children",
        "its name sorts before cgroup.subtree_control, so it is written before its parent's own file: enable "
        "them in {r}/cgroup.subtree_control first, then run again"}},
      {"controller not offered to a child written after its parent",
       [](const TempTree& t) { cgroup(t, "x/y.slice", "cpu\n"); }, ENOENT, "x/y.slice/cgroup.subtree_control",
       "+cpu +io\n",
       {"{r}/x/y.slice is not offered io: its parent has not enabled it for its children",
        "the parent's file was written earlier in this run, so it changed since: running again is safe"}},
      {"offered by now", [](const TempTree& t) { cgroup(t, "cg", "cpu\n"); }, ENOENT, scf, "+cpu\n",
       {"{d} is offered every controller of the line by now: running again is safe"}},
      {"cgroup gone before the open", [](const TempTree&) {}, ENOENT, scf, "+cpu\n",
       {"the cgroup {d} was removed while the tool ran, as when a pod ends", "running again is safe"}},
      {"cgroup gone before the write", [](const TempTree& t) { cgroup(t, "cg", "cpu\n"); }, ENODEV, scf, "+cpu\n",
       {"the cgroup {d} was removed while the tool ran, as when a pod ends", "running again is safe"}},
      {"processes inside",
       [](const TempTree& t) {
         cgroup(t, "cg", "cpu\n");
         t.file("cg/cgroup.procs", "101\n202\n303\n");
       },
       EBUSY, scf, "+cpu\n",
       {"{d} holds processes of its own (3 in cgroup.procs): cgroup v2 enables no domain controller below a "
        "cgroup with processes (the no-internal-process rule)",
        "move the processes into a child cgroup"}},
      {"threaded", [](const TempTree& t) { t.file("cg/cgroup.type", "domain threaded\n"); }, EOPNOTSUPP, scf,
       "+memory\n",
       {"{d} is of type \"domain threaded\": domain controllers (memory, io, ...) cannot be enabled in a threaded "
        "subtree, and a domain invalid cgroup takes none"}},
      {"empty name", [](const TempTree&) {}, EINVAL, scf, "+cpu + +io\n",
       {"the line holds an empty controller name, from an empty cgroup.controllers at the root or odd spacing "
        "in it; the kernel takes only names it knows"}},
      {"unknown name", [](const TempTree&) {}, EINVAL, scf, "+cpu\n",
       {"the kernel refused a controller name it does not know, or the cpu controller while realtime "
        "processes run outside the root cgroup"}},
      {"no access", [](const TempTree&) {}, EACCES, scf, "+cpu\n",
       {"no write access to {d}: run the tool as root, on a writable cgroup hierarchy"}},
      {"read-only", [](const TempTree&) {}, EROFS, scf, "+cpu\n",
       {"the cgroup hierarchy is mounted read-only, as in many containers: run the tool on the host, or mount "
        "/sys/fs/cgroup read-write"}},
      {"not a cgroup", [](const TempTree& t) { t.dir("cg"); }, ENOENT, "cg/cgroup.controllers", "",
       {"{d} is not a cgroup v2 directory: it has no cgroup.controllers"}},
      {"root not made yet", [](const TempTree& t) { t.file("cgroup.controllers"); }, ENOENT,
       "cg/cgroup.controllers", "",
       {"{d} does not exist yet: the kubelet creates it at its start (systemd cgroup driver), and so does "
        "starting the slice unit",
        "run the tool once it exists: after kubepods.slice, as cgpropagate.service does"}},
      {"no cgroup v2 at all", [](const TempTree&) {}, ENOENT, "cg/cgroup.controllers", "",
       {"{r} is not a cgroup v2 (unified) hierarchy: the host runs cgroup v1 or a hybrid layout",
        "boot with systemd.unified_cgroup_hierarchy=1 to run the tool"}},
      {"other errors have no hint", [](const TempTree&) {}, EIO, scf, "+cpu\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    c.build(tree);
    Lines want;
    for (const std::string& h : c.hints) want.push_back(fill(h, tree));
    Error err;
    err.msg = "x";
    err.errnum = c.errnum;
    err.path = tree.at(c.file);
    EXPECT_EQ(hintsFor(err, c.line), want);
  }
}

}  // namespace
