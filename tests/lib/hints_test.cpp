/*
 * Builds small directory trees in the shape of a cgroup hierarchy, describes a failure there and
 * compares the lines hintsFor returns with the expected ones. The errors are not provoked:
 * sysError makes them from a chosen errno, while the tree, the held descriptors, the limits and
 * the capabilities give hintsFor something real to look at. Expected texts come from said(), which
 * finds a wording by its fragments, and fill() puts in the paths, known only once a tree exists.
 * Tests that change limits or capabilities do it inside inChild and hand their result back as one
 * string.
 */
#include "hints.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>

#include "child.h"
#include "error.h"
#include "sandbox.h"
#include "tree.h"
#include "walk.h"

namespace {

using Lines = std::vector<std::string>;

// The code's own wording of a hint, with each {key} filled from `fill`: the
// one wording that holds every fragment of `part` (" … " between them).
// These tests judge which hint a failure gets and what fills it; the man
// page's test and the end-to-end tests hold the wordings themselves.
std::string said(std::string_view part, std::initializer_list<std::pair<std::string_view, std::string>> fill = {}) {
  std::vector<std::string_view> fragments;
  // Cuts "a … b" into "a" and "b"; a part without the mark stays one fragment. The mark's length
  // is taken in bytes, as the ellipsis is more than one byte in UTF-8.
  for (std::string_view rest = part;;) {
    const size_t gap = rest.find(" … ");
    fragments.push_back(rest.substr(0, gap));
    if (gap == std::string_view::npos) break;
    rest.remove_prefix(gap + std::string_view(" … ").size());
  }
  std::vector<std::string_view> found;
  for (std::string_view w : hintTexts()) {
    // An exact match drops whatever was found before it and ends the search, so a wording that
    // also occurs inside a longer one can still be named.
    if (w == part) {  // a whole wording, such as "running again is safe", is its own
      found = {w};
      break;
    }
    // The fragments may stand anywhere in the wording and in any order; they only have to be there
    // together.
    if (std::all_of(fragments.begin(), fragments.end(), [w](std::string_view f) { return w.find(f) != w.npos; })) {
      found.push_back(w);
    }
  }
  // No match or several give a text that tells the count. It stands in for the expected hint, so
  // the comparison in the test fails and shows which fragments were at issue.
  if (found.size() != 1) return std::to_string(found.size()) + " wordings hold \"" + std::string(part) + "\"";
  std::string text(found[0]);
  // A value may itself be a placeholder: {dir} filled with "{d}" leaves "{d}" in the text for
  // fill() to replace later. A key that the wording lacks changes nothing.
  for (const auto& [key, value] : fill) {
    std::string placeholder = "{";
    placeholder.append(key).append("}");
    text = replaceAll(text, placeholder, value);
  }
  return text;
}

// Puts the failing cgroup's directory for "{d}" and the tree's root for "{r}".
Lines fill(const Lines& texts, const std::string& cg, const std::string& root) {
  Lines out;
  // Gives each text the prefix and newline that hintsFor's lines carry, so whole lists can be
  // compared, and an empty list stays empty.
  for (const std::string& t : texts) out.push_back("hint: " + replaceAll(replaceAll(t, "{d}", cg), "{r}", root) + "\n");
  return out;
}

// A refused access as root of the machine's own user namespace, or as anyone else.
std::string refused(const std::string& path) {
  return ::geteuid() == 0 ? said("a security module's policy", {{"path", path}})
                          : said("run the tool as root, on a writable", {{"path", path}});
}

// Shared by the cases in which the cgroup went away, whether ENOENT or ENODEV told of it.
const Lines kGone = {said("was removed while the tool", {{"dir", "{d}"}}), said("running again is safe")};

// One failure of a write and the hints it should get. The fields without a default come first; cg
// and parentWritten are named only by cases that differ from a direct child of the root whose
// parent's file was not yet written. Designated initializers must follow the order of declaration,
// so a new field's place matters.
struct WriteCase {
  const char* name;
  std::function<void(const TempTree&)> before;  // the tree when the walk opened cg
  std::function<void(const TempTree&)> after;   // what changed since, up to the failure
  Op op;
  int errnum;
  std::string controllers;  // the root's, which the line enables
  Lines hints;
  std::string cg = "cg";  // the failing cgroup, below the root; "" for the root itself
  bool parentWritten = false;  // this run wrote cg's parent's file before cg's
};

void offered(const TempTree& t, const std::string& rel, const std::string& controllers) {
  // An empty rel means the root itself, which must not get a path that starts with a slash.
  t.file(rel.empty() ? "cgroup.controllers" : rel + "/cgroup.controllers", controllers);
}

void none(const TempTree&) {}

// The kernel lists a cgroup's controllers in its own order, not by name.
const std::string kKernelOrder = "cpuset cpu io memory hugetlb pids rdma misc";

// Each errno as a step of the write of cg's cgroup.subtree_control would meet
// it, with the walk's descriptors of the root, cg and each level between
// held across the changes that came after them, each listed to its end as
// the walk leaves them.
TEST(Hints, WritesSayWhatTheCgroupShowsAtTheFailure) {
  // For ENOENT on a write, the missing names are the line's controllers less those the cgroup is
  // offered, in the line's order: "cpu io memory pids" against "cpu memory" leaves "io pids". A
  // second hint then says why, and parentWritten has a part in it: false leads to the sorting
  // order of the names, true to what the parent's file and the root's offer show now. An empty
  // hints list means that nothing at all may be said.
  const WriteCase cases[] = {
      {.name = "controller not offered to a child written before its parent",
       .before = [](const TempTree& t) { offered(t, "cg", "cpu memory\n"); },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = "cpu io memory pids",
       .hints = {said("its parent has not enabled", {{"dir", "{d}"}, {"names", "io pids"}}),
                 said("its name sorts before cgroup.subtree_control", {{"parent", "{r}"}})}},
      {.name = "offered by now",
       .before = [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = "cpu",
       .hints = {said("is offered every controller of", {{"dir", "{d}"}})}},
      {.name = "offered every name, listed in the kernel's order",
       .before = [](const TempTree& t) { offered(t, "cg", kKernelOrder + "\n"); },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = kKernelOrder,
       .hints = {said("is offered every controller of", {{"dir", "{d}"}})}},
      {.name = "a child below a QoS slice, written before its own parent's file",
       .before = [](const TempTree& t) { offered(t, "qos.slice/besteffort.slice", "cpu\n"); },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = "cpu io",
       .hints = {said("its parent has not enabled", {{"dir", "{d}"}, {"names", "io"}}),
                 said("its name sorts before cgroup.subtree_control", {{"parent", "{r}/qos.slice"}})},
       .cg = "qos.slice/besteffort.slice"},
      {.name = "parent's file enables them now, in the kernel's order",
       .before =
           [](const TempTree& t) {
             // The parent's file lists every controller while the child's own offer still shows
             // cpu alone. The hint therefore names the seven others, in the order of the line, and
             // says that the parent enables them by now.
             t.file("cgroup.subtree_control", kKernelOrder + "\n");
             offered(t, "pod.slice", "cpu\n");
           },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = kKernelOrder,
       .hints = {said("its parent has not enabled",
                      {{"dir", "{d}"}, {"names", "cpuset io memory hugetlb pids rdma misc"}}),
                 said("enables them for its children", {{"parent", "{r}"}})},
       .cg = "pod.slice",
       .parentWritten = true},
      {.name = "three levels down: the parent's file and the root's offer, each its own",
       .before =
           [](const TempTree& t) {
             // Each level answers for its own part. The failing cgroup lacks io and memory, its
             // parent's file enables cpu alone, and the root's offer lacks just memory, so the
             // second hint names memory and not io, although the root's own cgroup.subtree_control
             // still lists all three.
             offered(t, "", "cpu io\n");
             t.file("cgroup.subtree_control", "cpu io memory\n");
             offered(t, "qos.slice", "cpu io memory\n");
             t.file("qos.slice/cgroup.subtree_control", "cpu\n");
             offered(t, "qos.slice/pod.slice", "cpu\n");
           },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = "cpu io memory",
       .hints =
           {said("its parent has not enabled", {{"dir", "{d}"}, {"names", "io memory"}}),
            said("it was taken from it", {{"root", "{r}"}, {"names", "memory"}})},
       .cg = "qos.slice/pod.slice",
       .parentWritten = true},
      {.name = "missing names past a page's worth are counted",
       .before = [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = std::string(4000, 'a') + " " + std::string(96, 'b') + " c",
       .hints = {"{d} is not offered " + std::string(4000, 'a') +
                     " and 2 more: its parent has not enabled it for its children",
                 said("its name sorts before cgroup.subtree_control", {{"parent", "{r}"}})}},
      {.name = "missing names up to a page's worth are named",
       .before = [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = std::string(4000, 'a') + " " + std::string(95, 'b'),
       .hints = {"{d} is not offered " + std::string(4000, 'a') + " " + std::string(95, 'b') +
                     ": its parent has not enabled it for its children",
                 said("its name sorts before cgroup.subtree_control", {{"parent", "{r}"}})}},
      {.name = "parent's file changed since this run wrote it",
       .before =
           [](const TempTree& t) {
             // The root is still offered io, so the offer did not shrink; it is the root's
             // cgroup.subtree_control that lost io after this run wrote it.
             offered(t, "", "cpu io\n");
             t.file("cgroup.subtree_control", "cpu\n");
             offered(t, "pod.slice", "cpu\n");
           },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = "cpu io",
       .hints =
           {said("its parent has not enabled", {{"dir", "{d}"}, {"names", "io"}}),
            said("it was changed after this", {{"parent", "{r}"}, {"names", "io"}})},
       .cg = "pod.slice",
       .parentWritten = true},
      {.name = "root's offer shrank after its file was written",
       .before =
           [](const TempTree& t) {
             // Here the root's own offer is down to cpu. That accounts for both missing names, so
             // the hint speaks of the offer and not of a changed file.
             offered(t, "", "cpu\n");
             t.file("cgroup.subtree_control", "cpu\n");
             offered(t, "pod.slice", "cpu\n");
           },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = "cpu io memory",
       .hints =
           {said("its parent has not enabled", {{"dir", "{d}"}, {"names", "io memory"}}),
            said("it was taken from it", {{"root", "{r}"}, {"names", "io memory"}})},
       .cg = "pod.slice",
       .parentWritten = true},
      {.name = "root's offer shrank before its own file",
       .before = [](const TempTree& t) { offered(t, "", "cpu\n"); },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = "cpu io",
       .hints =
           {said("its parent took them back", {{"dir", "{r}"}, {"names", "io"}})},
       .cg = ""},
      {.name = "what it is offered cannot be read",
       .before = [](const TempTree& t) { t.dir("cg/cgroup.controllers"); },
       .after = none,
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = "cpu",
       .hints = {said("is offered cannot be seen",
                      {{"dir", "{d}"}, {"message", "read {d}/cgroup.controllers: is a directory"}})}},
      {.name = "removed",
       .before = [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       .after = [](const TempTree& t) { removeTree(t.at("cg")); },
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = "cpu",
       .hints = kGone},
      {.name = "removed before the open",
       .before = [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       .after = [](const TempTree& t) { removeTree(t.at("cg")); },
       .op = Op::open,
       .errnum = ENOENT,
       .controllers = "cpu",
       .hints = kGone},
      {.name = "removed before the open, as the kernel says it of a cgroup on its way out",
       .before = [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       .after = [](const TempTree& t) { removeTree(t.at("cg")); },
       .op = Op::open,
       .errnum = ENODEV,
       .controllers = "cpu",
       .hints = kGone},
      {.name = "removed and made again under its name",
       .before = [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       .after =
           [](const TempTree& t) {
             // The held descriptor still refers to the removed directory while the path leads to a
             // new one, and this difference is what the hint tells.
             removeTree(t.at("cg"));
             offered(t, "cg", "cpu\n");
           },
       .op = Op::write,
       .errnum = ENOENT,
       .controllers = "cpu",
       .hints = {said("was removed and made again", {{"dir", "{d}"}}),
                 said("running again is safe")}},
      {.name = "removed before the write",
       .before = [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       .after = [](const TempTree& t) { removeTree(t.at("cg")); },
       .op = Op::write,
       .errnum = ENODEV,
       .controllers = "cpu",
       .hints = kGone},
      // The kernel says ENODEV only of a cgroup on its way out, which its
      // path may still find for a moment: it went, not a controller it lacks.
      {.name = "no such device for a cgroup its path still finds",
       .before = [](const TempTree& t) { offered(t, "cg", "cpu\n"); },
       .after = none,
       .op = Op::write,
       .errnum = ENODEV,
       .controllers = "cpu io",
       .hints = kGone},
      {.name = "processes of the cgroup held, not of one made since under its name",
       .before = [](const TempTree& t) { t.file("cg/cgroup.procs", "101\n202\n303\n"); },
       .after =
           [](const TempTree& t) {
             // A rename keeps the held directory alive with its three processes, and the path then
             // finds another with a single one. The expected count of 3 can only come through the
             // descriptor. A failed ASSERT here leaves just this lambda, not the test.
             ASSERT_EQ(::rename(t.at("cg").c_str(), t.at("cg.old").c_str()), 0);
             t.file("cg/cgroup.procs", "404\n");
           },
       .op = Op::write,
       .errnum = EBUSY,
       .controllers = "cpu",
       .hints =
           {said("of its own: cgroup v2", {{"dir", "{d}"}, {"count", "3 processes"}}),
            said("move the processes into a child cgroup")}},
      {.name = "processes inside",
       .before = [](const TempTree& t) { t.file("cg/cgroup.procs", "101\n202\n303\n"); },
       .after = none,
       .op = Op::write,
       .errnum = EBUSY,
       .controllers = "cpu",
       .hints =
           {said("of its own: cgroup v2", {{"dir", "{d}"}, {"count", "3 processes"}}),
            said("move the processes into a child cgroup")}},
      {.name = "one process inside",
       .before = [](const TempTree& t) { t.file("cg/cgroup.procs", "101\n"); },
       .after = none,
       .op = Op::write,
       .errnum = EBUSY,
       .controllers = "cpu",
       .hints = {said("of its own: cgroup v2", {{"dir", "{d}"}, {"count", "1 process"}}),
                 said("move the processes into a child cgroup")}},
      {.name = "the process has left",
       .before = [](const TempTree& t) { t.file("cg/cgroup.procs", "101\n"); },
       .after = [](const TempTree& t) { t.file("cg/cgroup.procs"); },
       .op = Op::write,
       .errnum = EBUSY,
       .controllers = "cpu",
       .hints = {said("holds no process now: one", {{"dir", "{d}"}})}},
      {.name = "busy at the open, not the write",
       .before = [](const TempTree& t) { t.file("cg/cgroup.procs", "101\n"); },
       .after = none,
       .op = Op::open,
       .errnum = EBUSY,
       .controllers = "cpu",
       .hints = {}},
      {.name = "threaded subtree",
       .before =
           [](const TempTree& t) {
             // cg holds a process as well, but the threaded child decides: moving the process out
             // would not be enough, so the hint is about the domain controllers.
             t.file("cg/cgroup.type", "domain threaded\n");
             t.file("cg/cgroup.procs", "101\n");
             t.file("cg/t/cgroup.type", "threaded\n");
           },
       .after = none,
       .op = Op::write,
       .errnum = EOPNOTSUPP,
       .controllers = "memory",
       .hints =
           {said("domain controllers (memory, io", {{"dir", "{d}"}, {"type", "domain threaded"}})}},
      {.name = "threaded subtree, its threaded child among domain ones",
       .before =
           [](const TempTree& t) {
             // The one threaded child is among eleven, so a look that stopped at the first child
             // could miss it and blame the processes instead.
             t.file("cg/cgroup.type", "domain threaded\n");
             t.file("cg/cgroup.procs", "101\n");
             // Domain children on both sides of it, whichever way the listing runs.
             for (int i = 0; i < 10; ++i) {
               if (i == 5) t.file("cg/t/cgroup.type", "threaded\n");
               t.file("cg/d" + std::to_string(i) + "/cgroup.type", "domain\n");
             }
           },
       .after = none,
       .op = Op::write,
       .errnum = EOPNOTSUPP,
       .controllers = "memory",
       .hints =
           {said("domain controllers (memory, io", {{"dir", "{d}"}, {"type", "domain threaded"}})}},
      {.name = "a thread root with neither processes nor a threaded child (left as its children go)",
       .before =
           [](const TempTree& t) {
             // With an empty cgroup.procs there is nothing to move, so the advice about a child
             // cgroup must not appear.
             t.file("cg/cgroup.type", "domain threaded\n");
             t.file("cg/cgroup.procs");
           },
       .after = none,
       .op = Op::write,
       .errnum = EOPNOTSUPP,
       .controllers = "memory",
       .hints =
           {said("domain controllers (memory, io", {{"dir", "{d}"}, {"type", "domain threaded"}})}},
      {.name = "thread root by its processes alone",
       .before =
           [](const TempTree& t) {
             // The only child is a plain domain, which leaves the process in cg as the cause; this
             // is the case where moving processes helps.
             t.file("cg/cgroup.type", "domain threaded\n");
             t.file("cg/cgroup.procs", "101\n");
             t.file("cg/d/cgroup.type", "domain\n");
           },
       .after = none,
       .op = Op::write,
       .errnum = EOPNOTSUPP,
       .controllers = "memory",
       .hints = {said("holds processes of its own", {{"dir", "{d}"}}),
                 said("move the processes into a child cgroup")}},
      {.name = "no longer threaded",
       .before = [](const TempTree& t) { t.file("cg/cgroup.type", "domain threaded\n"); },
       .after = [](const TempTree& t) { t.file("cg/cgroup.type", "domain\n"); },
       .op = Op::write,
       .errnum = EOPNOTSUPP,
       .controllers = "memory",
       .hints = {said("is a plain domain now", {{"dir", "{d}"}})}},
      {.name = "not supported at the close",
       .before = [](const TempTree& t) { t.file("cg/cgroup.type", "domain threaded\n"); },
       .after = none,
       .op = Op::close,
       .errnum = EOPNOTSUPP,
       .controllers = "memory",
       .hints = {}},
      {.name = "empty name",
       .before = [](const TempTree& t) { t.dir("cg"); },
       .after = none,
       .op = Op::write,
       .errnum = EINVAL,
       .controllers = "cpu  io",
       .hints = {said("the line holds an empty")}},
      {.name = "unknown name",
       .before = [](const TempTree& t) { t.dir("cg"); },
       .after = none,
       .op = Op::write,
       .errnum = EINVAL,
       .controllers = "cpu",
       .hints = {said("the kernel refused a controller")}},
      {.name = "line longer than a page",
       .before = [](const TempTree& t) { t.dir("cg"); },
       .after = none,
       .op = Op::write,
       .errnum = E2BIG,
       .controllers = std::string(4200, 'c'),
       .hints =
           {said("bytes): the root's cgroup.controllers names", {{"size", "4202"}, {"page", "4096"}})}},
      {.name = "a line of exactly a page is one the kernel takes",
       .before = [](const TempTree& t) { t.dir("cg"); },
       .after = none,
       .op = Op::write,
       .errnum = E2BIG,
       .controllers = std::string(4094, 'c'),
       .hints = {}},
      {.name = "too big, but not the line",
       .before = [](const TempTree& t) { t.dir("cg"); },
       .after = none,
       .op = Op::write,
       .errnum = E2BIG,
       .controllers = "cpu",
       .hints = {}},
      {.name = "refused",
       .before = [](const TempTree& t) { t.dir("cg"); },
       .after = none,
       .op = Op::open,
       .errnum = EACCES,
       .controllers = "cpu",
       .hints = {refused("{d}/cgroup.subtree_control")}},
      {.name = "refused, as by an immutable file",
       .before = [](const TempTree& t) { t.dir("cg"); },
       .after = none,
       .op = Op::write,
       .errnum = EPERM,
       .controllers = "cpu",
       .hints = {refused("{d}/cgroup.subtree_control")}},
      {.name = "read-only",
       .before = [](const TempTree& t) { t.dir("cg"); },
       .after = none,
       .op = Op::open,
       .errnum = EROFS,
       .controllers = "cpu",
       .hints = {said("the cgroup hierarchy is mounted")}},
      {.name = "other errors have no hint",
       .before = [](const TempTree& t) { t.dir("cg"); },
       .after = none,
       .op = Op::write,
       .errnum = EIO,
       .controllers = "cpu",
       .hints = {}},
  };
  // The cases count on a page of 4096 bytes. A line of one name is two bytes longer than the name,
  // for the plus and the newline: 4200 gives 4202, over a page, and 4094 gives exactly 4096. The
  // list of missing names is cut at the same size: 4000 + 1 + 95 is 4096 and is told in full,
  // while 4000 + 1 + 96 is one byte more, so the first name stays and the other two are counted.
  ASSERT_EQ(::sysconf(_SC_PAGESIZE), 4096) << "the page size is written out in a hint above";
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    c.before(tree);
    std::vector<int> dirs = {::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Opens each level from the root down. For "qos.slice/pod.slice" slash becomes 9 and opens
    // "qos.slice", then 19, the whole length, and opens the full path; the next step ends the
    // loop. An empty cg opens nothing beyond the root.
    for (size_t slash = 0; slash < c.cg.size(); ++slash) {
      slash = std::min(c.cg.find('/', slash), c.cg.size());
      dirs.push_back(::open(tree.at(c.cg.substr(0, slash)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    for (int fd : dirs) {
      ASSERT_GE(fd, 0);
      // Whoever lists cg's children through one of these descriptors later cannot count on
      // starting at the first entry.
      ASSERT_EQ(forEachEntry(fd, [](const char*, unsigned char) {}), 0);
    }
    // Must come after the opens: a directory removed now stays reachable through its descriptor,
    // which is how the failing cgroup can be told from whatever its path finds.
    c.after(tree);
    const Controllers offered = controllersOf(c.controllers);
    const std::string dir = tree.at(c.cg);
    const Error err = sysError(c.op, "/cg", c.errnum);
    const std::string file = dir + "/cgroup.subtree_control";
    // The error's own path is just "/cg", while the expected hints carry the tree's paths, so
    // those have to come from this struct. It keeps a pointer to offered, which must outlive the
    // call, and the descriptors are closed by the loop below.
    const Failure at{.step = Step::write,
                     .dir = dir,
                     .path = file,
                     .root = tree.root(),
                     .atRoot = c.cg.empty(),
                     .parentWritten = c.parentWritten,
                     .held = Held(dirs),
                     .controllers = &offered};
    EXPECT_EQ(hintsFor(at, err), fill(c.hints, dir, tree.root()));
    for (int fd : dirs) ::close(fd);
  }
}

// Runs `body` in a child in a user namespace of its own, whose uid map
// `map` this process (the host's root) writes from outside, as a runtime
// does: only a writer outside it may give a map more than one line.
// Returns what `body` returned.
std::string inUserNs(const std::string& map, const std::function<std::string()>& body) {
  // Two pipes keep the two processes in step. On ready the child sends one byte, 'y' if it has its
  // namespace, and later the text; on go the parent answers whether the maps were written. The
  // body thus starts only with the maps in place.
  int ready[2], go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) return "setup failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    const bool made = ::unshare(CLONE_NEWUSER) == 0;
    const char said = made ? 'y' : 'n';
    (void)!::write(ready[1], &said, 1);
    char mapped = 'n';
    // A parent that closes go without an answer makes this read return 0, which counts as no map.
    if (made && ::read(go[0], &mapped, 1) != 1) mapped = 'n';
    const std::string text = !made ? "cannot make a user namespace" : mapped == 'y' ? body() : "cannot write the map";
    (void)!::write(ready[1], text.data(), text.size());
    // Ends the child without the exit handlers and stream buffers it shares by copy with the test
    // program.
    _exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char said = 'n';
  // The map is written only after the child's 'y': before that, /proc/<pid> would still show the
  // namespace it was forked in.
  if (::read(ready[0], &said, 1) == 1 && said == 'y') {
    const std::string at = "/proc/" + std::to_string(pid);
    // The flush makes the write happen now, so that a refusal by the kernel shows in the stream's
    // state. The group map is not tried if the uid map failed.
    const bool mapped = static_cast<bool>(std::ofstream(at + "/uid_map") << map << std::flush) &&
                        static_cast<bool>(std::ofstream(at + "/gid_map") << "0 0 1\n" << std::flush);
    (void)!::write(go[1], mapped ? "y" : "n", 1);
  }
  ::close(go[1]);
  // Reads to the end before waiting, so a child with a long text cannot block on a full pipe while
  // the parent waits for it. The end comes because the parent closed its own copy of the write end
  // above.
  std::string out = readToEnd(ready[0]);
  ::close(ready[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

std::string joined(const Lines& lines) {
  // The lines bring their own newlines, so nothing goes between them; no hints give "".
  std::string out;
  for (const std::string& l : lines) out += l;
  return out;
}

// Running out of descriptors: what the walk holds, what the limit is, and
// what the caller left open when it started the tool.
TEST(Hints, TooManyOpenFilesCountsWhatWasInherited) {
  // The advice depends on who uses up the limit. 12 directories under a limit of 16 are the tree's
  // own doing, hence "depth plus 4". With 4 held and 9 inherited, the inherited ones count too,
  // and the advice becomes 9 + 4 = 13. With 14 held and 2 inherited the tree alone, beside 0-2,
  // would need 17, so the inherited ones go unmentioned. Under a limit of 3 even the first file
  // finds no room.
  const struct {
    const char* name;
    Step step;
    rlim_t limit;
    int inherited;  // descriptors open beside 0-2 and the walk's
    size_t held;    // directories the walk holds
    std::string hint;
  } cases[] = {
      {"deep tree", Step::write, 16, 0, 12,
       said("the walk holds one … above the depth plus 4", {{"held", "12"}, {"limit", "16"}})},
      {"inherited descriptors", Step::write, 16, 9, 4,
       said("the walk holds one … limit above the depth plus",
            {{"held", "4"}, {"limit", "16"}, {"inherited", "9"}, {"more", "13"}})},
      {"inherited, but the tree alone is too deep", Step::dir, 16, 2, 14,
       said("the walk holds one … above the depth plus 4", {{"held", "14"}, {"limit", "16"}})},
      {"no room for the controllers file", Step::controllers, 3, 0, 0,
       said("the tool opens cgroup.controllers … of the tree plus 4", {{"limit", "3"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = inChild([&c] {
      std::vector<int> dirs;
      for (size_t i = 0; i < c.held; ++i) dirs.push_back(::open("/", O_RDONLY | O_DIRECTORY));
      for (int i = 0; i < c.inherited; ++i) (void)::open("/dev/null", O_RDONLY);
      const rlimit lim{c.limit, c.limit};
      // Lowered only after the descriptors are open, since opens past the limit would be refused
      // while those already open stay. The third case needs this: 3 + 14 + 2 is 19, more than its
      // 16.
      if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return std::string("setup failed");
      const Error err = sysError(Op::open, "/cg", EMFILE);
      const Controllers offered = controllersOf("cpu");
      return joined(hintsFor(
          Failure{.step = c.step, .dir = "/cg", .root = "/", .held = Held(dirs), .controllers = &offered}, err));
    });
    EXPECT_EQ(got, "hint: " + c.hint + "\n");
  }
}

// The system's table is full, whatever the process's own limit leaves.
TEST(Hints, TooManyOpenFilesInTheSystemIsNotTheProcessLimit) {
  const std::string got = inChild([] {
    // The process gets a low limit too, so a hint that looked at the limit instead of the errno
    // would have a number to blame.
    const rlimit lim{16, 16};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return std::string("setup failed");
    const Controllers offered = controllersOf("cpu");
    return joined(hintsFor(Failure{.step = Step::write, .dir = "/cg", .root = "/", .controllers = &offered},
                           sysError(Op::open, "/cg", ENFILE)));
  });
  EXPECT_EQ(got, "hint: " + said("the system's table of open files is full (fs.file-max)") + "\n");
}

// The file-size limit is told only where it cuts the line: a line of
// exactly the limit goes in whole.
TEST(Hints, FileSizeLimitIsToldOnlyBelowTheLine) {
  const Controllers offered = controllersOf("cpu io");  // "+cpu +io\n", 9 bytes
  // The errno is EFBIG both times, so only the comparison of limit and line decides: 8 is below
  // the 9 bytes and gets a hint, 9 is not and gets none.
  for (const rlim_t limit : {8, 9}) {
    SCOPED_TRACE(limit);
    const std::string got = inChild([&] {
      const rlimit lim{limit, RLIM_INFINITY};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("setup failed");
      return joined(hintsFor(Failure{.step = Step::write, .dir = "/cg", .root = "/", .controllers = &offered},
                             sysError(Op::write, "/cg/cgroup.subtree_control", EFBIG)));
    });
    EXPECT_EQ(got, limit < 9 ? "hint: " + said("the file-size limit", {{"limit", "8"}, {"size", "9"}}) + "\n" : "");
  }
}

// Leaves only `keep` in the effective capability set of this process.
bool keepCapabilities(const std::vector<int>& keep) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // Only the effective set changes; the permitted set goes back as it was read, and capset refuses
  // to make effective what is not permitted. The sets span two 32-bit words: CAP_SYS_NICE, number
  // 23, is bit 23 of the first, and numbers from 32 up fall into the second.
  data[0].effective = data[1].effective = 0;
  for (const int cap : keep) data[cap / 32].effective |= 1u << (cap % 32);
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Makes capget fail in this process from now on, as a seccomp policy may.
bool failCapget() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  // Calls capget once more and counts it as done only if that call fails, so a filter that was
  // accepted but has no effect is not taken for a working one.
  return failSyscall(SYS_capget, EPERM) && ::syscall(SYS_capget, &header, data) != 0;
}

// A refused access as root: what the capabilities, the file's owner and
// mode, the operation and the line show decides the hint, as with a
// hardened unit's or a DaemonSet's capability set.
TEST(Hints, RefusedRootIsToldTheRealCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop capabilities and cover /proc";
  // Each hint with {p} for the refused file's path.
  const auto withoutDac = [](const char* mode) {
    // The mode is spelled as the hint prints it, with four octal digits, and the owner is uid 1000
    // wherever this hint is expected.
    return said("only that capability lets root past", {{"path", "{p}"}, {"uid", "1000"}, {"mode", mode}});
  };
  const std::string policy = said("a security module's policy", {{"path", "{p}"}});
  const std::string userNs = said("to the root of a user namespace", {{"path", "{p}"}, {"uid", "0"}});
  // The bits follow the usual rule that one class alone applies: the owner's if the uid matches,
  // else the group's, else the others'. With uid 1000 and group 0, mode 0640 lets root read by the
  // group's 4, so something else refused it and the policy hint is due; with group 1000 the
  // others' 0 applies, and the missing capability is the cause. Mode 0464 lets the group write
  // although the owner may not. CAP_DAC_READ_SEARCH gets past the bits for reads and directories,
  // not for writes.
  const struct {
    const char* name;
    Step step;
    Op op;
    const char* line;            // the root's controllers
    std::vector<int> keep;       // the effective capabilities left
    unsigned long uid;           // the file's owner
    unsigned mode;
    bool coverProc = false;      // /proc covered in a mount namespace of the child's own
    // Both maps put uid 0 inside on uid 0 outside. Apart from the map, these cases match the
    // DaemonSet one in step, capability, owner and mode, yet expect another hint: the namespace
    // has to be settled before the bits are blamed. The case with /proc covered shows the third
    // outcome, when it cannot be told.
    const char* uidMap = nullptr;  // in a user namespace with this uid map, written from outside it
    std::string hint;            // with {p} for the file's path
    long gid = -1;               // the file's group; -1: the uid's
    bool capsUnseen = false;     // capget fails, as a seccomp policy may make it
  } cases[] = {
      {.name = "a file of uid 1000 and group 0 that its group may read: root reads by the group's bits",
       .step = Step::controllers, .op = Op::open, .line = "cpu", .keep = {}, .uid = 1000, .mode = 0640,
       .hint = policy, .gid = 0},
      {.name = "a file of uid 1000 and group 0 that only its owner may write",
       .step = Step::write, .op = Op::open, .line = "cpu", .keep = {CAP_SYS_NICE}, .uid = 1000, .mode = 0644,
       .hint = withoutDac("0644"), .gid = 0},
      {.name = "a file of uid 1000 and group 0 that its group may write, its owner not",
       .step = Step::write, .op = Op::open, .line = "cpu", .keep = {CAP_SYS_NICE}, .uid = 1000, .mode = 0464,
       .hint = policy, .gid = 0},
      {.name = "a 0640 file of another group: root is one of the others",
       .step = Step::controllers, .op = Op::open, .line = "cpu", .keep = {}, .uid = 1000, .mode = 0640,
       .hint = withoutDac("0640"), .gid = 1000},
      {.name = "a root:root 0644 file without CAP_DAC_OVERRIDE: its owner's bits let root write, not its group's",
       .step = Step::write, .op = Op::open, .line = "cpu", .keep = {CAP_SYS_NICE}, .uid = 0, .mode = 0644,
       .hint = policy},
      {.name = "a write with CAP_DAC_READ_SEARCH alone: it overrides no write's bits",
       .step = Step::write, .op = Op::open, .line = "cpu", .keep = {CAP_DAC_READ_SEARCH, CAP_SYS_NICE}, .uid = 1000,
       .mode = 0444, .hint = withoutDac("0444")},
      {.name = "a write with CAP_DAC_OVERRIDE past bits that shut root out: not the bits",
       .step = Step::write, .op = Op::open, .line = "cpu", .keep = {CAP_DAC_OVERRIDE, CAP_SYS_NICE}, .uid = 1000,
       .mode = 0444, .hint = policy},
      {.name = "a refused open of a cpuset line without CAP_SYS_NICE: the open moves nothing",
       .step = Step::write, .op = Op::open, .line = "cpuset cpu", .keep = {CAP_DAC_OVERRIDE}, .uid = 0, .mode = 0644,
       .hint = policy},
      {.name = "capabilities that cannot be read are not blamed for the bits",
       .step = Step::controllers, .op = Op::open, .line = "cpu", .keep = {}, .uid = 1000, .mode = 0600,
       .hint = policy, .capsUnseen = true},
      {.name = "capabilities that cannot be read are not blamed for cpuset",
       .step = Step::write, .op = Op::write, .line = "cpuset cpu", .keep = {}, .uid = 0, .mode = 0644,
       .hint = policy, .capsUnseen = true},
      {.name = "the DaemonSet's capabilities and a file of another uid",
       .step = Step::write, .op = Op::open, .line = "cpu", .keep = {CAP_SYS_NICE}, .uid = 1000, .mode = 0644,
       .hint = withoutDac("0644")},
      {.name = "no capabilities, a refused read of the controllers file",
       .step = Step::controllers, .op = Op::open, .line = "cpuset", .keep = {}, .uid = 1000, .mode = 0600,
       .hint = withoutDac("0600")},
      {.name = "reading past the bits with CAP_DAC_READ_SEARCH: not the bits",
       .step = Step::controllers, .op = Op::open, .line = "cpuset", .keep = {CAP_DAC_READ_SEARCH}, .uid = 1000,
       .mode = 0600, .hint = policy},
      {.name = "a refused directory without the capability",
       .step = Step::dir, .op = Op::open, .line = "cpu", .keep = {}, .uid = 1000, .mode = 0700,
       .hint = withoutDac("0700")},
      {.name = "a directory root may list but not search: its own open is not refused by the bits",
       .step = Step::dir, .op = Op::open, .line = "cpu", .keep = {}, .uid = 1000, .mode = 0704, .hint = policy},
      {.name = "bits that let root in, a write of cpuset without CAP_SYS_NICE",
       .step = Step::write, .op = Op::write, .line = "cpuset cpu", .keep = {CAP_DAC_OVERRIDE}, .uid = 0,
       .mode = 0644,
       .hint = said("without CAP_SYS_NICE", {{"path", "{p}"}})},
      {.name = "no cpuset in the line: not the scheduling right",
       .step = Step::write, .op = Op::write, .line = "cpu io", .keep = {CAP_DAC_OVERRIDE}, .uid = 0, .mode = 0644,
       .hint = policy},
      {.name = "a refused read is never the scheduling right",
       .step = Step::controllers, .op = Op::open, .line = "cpuset", .keep = {}, .uid = 0, .mode = 0644,
       .hint = policy},
      {.name = "root of a user namespace that maps the host's root alone (unshare -U -r as root)",
       .step = Step::write, .op = Op::open, .line = "cpu", .keep = {CAP_SYS_NICE}, .uid = 1000, .mode = 0644,
       .uidMap = "0 0 1\n",
       .hint = userNs},
      {.name = "a user namespace whose root is on its map's second line",
       .step = Step::write, .op = Op::open, .line = "cpu", .keep = {CAP_SYS_NICE}, .uid = 1000, .mode = 0644,
       .uidMap = "1000 101000 1\n0 0 1\n",
       .hint = userNs},
      {.name = "root whose user namespace cannot be told",
       .step = Step::write, .op = Op::open, .line = "cpu", .keep = {CAP_SYS_NICE}, .uid = 1000, .mode = 0644,
       .coverProc = true,
       .hint = said("whether it is the host's root cannot be told", {{"path", "{p}"}})},
  };
  // Gathers the cases this machine cannot run, so the others still run and are judged before the
  // test reports itself as skipped.
  SkippedCases skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.file("cg/cgroup.controllers", std::string(c.line) + "\n");
    tree.file("cg/cgroup.subtree_control");
    const std::string dir = tree.at("cg");
    const std::string file = c.step == Step::write ? dir + "/cgroup.subtree_control"
                             : c.step == Step::controllers ? dir + "/cgroup.controllers"
                                                           : dir;
    // Done with full rights, before the body drops them. Without a gid of its own a case uses the
    // uid as the group too, so 1000 makes root one of the others.
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(c.uid), static_cast<gid_t>(c.gid < 0 ? c.uid : c.gid)), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const std::string got = inChild([&] {
      // Opened before the capabilities go: in one case this directory has mode 0700 and belongs to
      // uid 1000, and root without them could not open it.
      std::vector<int> dirs = {::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      // The mounts are made private first, so that the tmpfs over /proc does not spread to the
      // namespace this one was copied from.
      if (c.coverProc && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                          ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)) {
        return std::string("cannot cover /proc");
      }
      const auto hints = [&] {
        // The order matters twice. capget must still work here, so the filter comes second. And
        // all of this runs after a user namespace has been made, since entering one grants a full
        // set of capabilities that would undo an earlier drop.
        if (!keepCapabilities(c.keep)) return std::string("cannot drop capabilities");
        if (c.capsUnseen && !failCapget()) return std::string("cannot filter capget");
        const Controllers offered = controllersOf(c.line);
        const Error err = sysError(c.op, file, EACCES);
        return joined(hintsFor(Failure{.step = c.step,
                                       .dir = dir,
                                       .path = file,
                                       .root = dir,
                                       .atRoot = true,
                                       .held = c.step == Step::write ? Held(dirs) : Held(),
                                       .controllers = &offered},
                               err));
      };
      return c.uidMap != nullptr ? inUserNs(c.uidMap, hints) : hints();
    });
    // This text and the one below must stay the same as those returned above, or a machine without
    // the feature would show failures in place of skips. The other setup messages are not matched,
    // so they do fail the comparison.
    if (got == "cannot make a user namespace") {
      // As under qemu-user, whose threads the kernel refuses a user namespace.
      skipped.add(c.name, "no user namespace can be made here");
      continue;
    }
    if (got == "cannot filter capget") {
      skipped.add(c.name, "no seccomp filter can be set here");  // as under qemu-user
      continue;
    }
    EXPECT_EQ(got, "hint: " + replaceAll(c.hint, "{p}", file) + "\n");
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.reason();
}

// A refused file's owner comes through the directory the walk holds: its
// path names nothing by now (a parent renamed), which does not hide it. A
// directory's comes through its parent, a write's file through its cgroup.
TEST(Hints, RefusedFilesOwnerComesThroughTheDirectoryHeld) {
  const struct {
    const char* name;
    Step step;
    unsigned mode;
    std::string refused;  // below p/, renamed to q/ before the failure
  } cases[] = {
      {"a directory", Step::dir, 0700, "cg"},
      {"a write's file", Step::write, 0644, "cg/cgroup.subtree_control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.dir("p");
    // The kind of thing made follows the step: a directory for a refused directory, a file for a
    // refused write, both with the mode that the hint should report.
    c.step == Step::dir ? tree.dir("p/" + c.refused, c.mode) : tree.file("p/" + c.refused, "", c.mode);
    const std::string path = tree.at("p/" + c.refused);
    ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0);
    // For a directory the walk holds the one above it; for a write it holds the cgroup itself. In
    // both cases the refused name lies directly below the held directory.
    const std::string held = tree.at(c.step == Step::dir ? "p" : "p/cg");
    const std::string got = inChild([&] {
      const std::vector<int> dirs = {::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      // After the rename the recorded path leads nowhere, but the descriptor still refers to the
      // same directory under q/. The Failure and the expected hint keep the old path, as the tool
      // would know no other.
      if (dirs[0] < 0 || ::rename(tree.at("p").c_str(), tree.at("q").c_str()) != 0) return std::string("setup failed");
      if (!keepCapabilities({CAP_SYS_NICE})) return std::string("cannot drop capabilities");
      const Controllers offered = controllersOf("cpu");
      const std::string dir = c.step == Step::dir ? path : tree.at("p/cg");
      return joined(hintsFor(Failure{.step = c.step, .dir = dir, .path = path, .root = tree.root(), .held = Held(dirs),
                                     .controllers = &offered},
                             sysError(Op::open, path, EACCES)));
    });
    char mode[8];
    // Padded to four digits: 0700 prints as "0700", where %o alone would give "700".
    std::snprintf(mode, sizeof mode, "%04o", c.mode);
    EXPECT_EQ(got, "hint: " +
                       said("only that capability lets root past", {{"path", path}, {"uid", "1000"}, {"mode", mode}}) +
                       "\n");
  }
}

// Returns the bytes this process has read so far (rchar of /proc/self/io).
long bytesRead() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    long value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  // Without a count the result is negative, and the test that asks for it then fails instead of
  // passing unmeasured.
  return -1;
}

// The thread-root hint looks at each child's cgroup.type, which on a real
// cgroup is a word: a tree of many children whose files are large costs no
// more reading than a real one.
TEST(Hints, ThreadRootCheckReadsOnlyWhatATypeCanHold) {
  TempTree tree;
  tree.file("cg/cgroup.type", "domain threaded\n");
  tree.file("cg/cgroup.procs", "101\n");
  const std::string large(64 << 10, 'x');
  constexpr int kChildren = 300;
  // None of the children is threaded, so no early find can end the look at them. Each file starts
  // with a whole valid word and goes on for 64 KiB, which a read of a bounded size leaves mostly
  // untouched.
  for (int i = 0; i < kChildren; ++i) tree.file("cg/c" + std::to_string(i) + "/cgroup.type", "domain\n" + large);
  const std::string got = inChild([&tree] {
    std::vector<int> dirs = {::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                             ::open(tree.at("cg").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    const Controllers offered = controllersOf("memory");
    const long before = bytesRead();
    const Lines hints = hintsFor(Failure{.step = Step::write,
                                         .dir = tree.at("cg"),
                                         .root = tree.root(),
                                         .held = Held(dirs),
                                         .controllers = &offered},
                                 sysError(Op::write, "/cg", EOPNOTSUPP));
    // The difference also takes in cg's own small files and a reading of /proc/self/io. The
    // allowance of 300 * 4096, or 1,228,800 bytes, has to cover these too.
    const long read = bytesRead() - before;
    // A page a child at most, where reading each whole would take 19 MiB.
    if (before < 0 || read > kChildren * 4096L) return "read " + std::to_string(read) + " bytes";
    return joined(hints);
  });
  EXPECT_EQ(got, "hint: " + said("holds processes of its own", {{"dir", tree.at("cg")}}) + "\nhint: " +
                     said("move the processes into a child cgroup") + "\n");
}

TEST(Hints, ExplainFailuresOutsideTheWrites) {
  // One errno can need different hints, so the tree decides. For ENOENT on the controllers file, a
  // cg that exists is no cgroup; a missing cg below a directory that has a cgroup.controllers is a
  // cgroup not made yet; and when neither is there, the hierarchy itself is not cgroup v2. For
  // ENOENT on a directory it is atRoot that decides: the root gets a hint, a directory further
  // down gets none.
  const struct {
    const char* name;
    std::function<void(const TempTree&)> build;
    Step step;
    int errnum;
    Lines hints;
    bool atRoot = false;  // a directory of the walk: the root
  } cases[] = {
      {.name = "not a cgroup",
       .build = [](const TempTree& t) { t.dir("cg"); },
       .step = Step::controllers,
       .errnum = ENOENT,
       .hints = {said("not a cgroup v2 directory", {{"dir", "{d}"}})}},
      {.name = "a root that is a plain file",
       .build = [](const TempTree& t) { t.file("cg"); },
       .step = Step::controllers,
       .errnum = ENOTDIR,
       .hints = {said("not a cgroup v2 directory", {{"dir", "{d}"}})}},
      {.name = "root not made yet",
       .build = [](const TempTree& t) { t.file("cgroup.controllers"); },
       .step = Step::controllers,
       .errnum = ENOENT,
       .hints = {said("does not exist yet: the", {{"dir", "{d}"}}),
                 said("run the tool once it")}},
      {.name = "no cgroup v2 at all",
       .build = none,
       .step = Step::controllers,
       .errnum = ENOENT,
       .hints = {said("not a cgroup v2 (unified)", {{"dir", "{r}"}}),
                 said("boot with systemd.unified_cgroup_hierarchy=1 to run")}},
      {.name = "controllers refused",
       .build = none,
       .step = Step::controllers,
       .errnum = EACCES,
       .hints = {refused("{d}/cgroup.controllers")}},
      {.name = "controllers file that never ends",
       .build = none,
       .step = Step::controllers,
       .errnum = EFBIG,
       .hints =
           {said("is longer than the tool", {{"path", "{d}/cgroup.controllers"}})}},
      {.name = "controllers file that is a link",
       .build = none,
       .step = Step::controllers,
       .errnum = ELOOP,
       .hints = {said("is a symbolic link, which", {{"path", "{d}/cgroup.controllers"}})}},
      {.name = "root that is a link or a file",
       .build = none,
       .step = Step::dir,
       .errnum = ENOTDIR,
       .hints = {said("is a symbolic link or", {{"dir", "{d}"}})},
       .atRoot = true},
      {.name = "root removed",
       .build = none,
       .step = Step::dir,
       .errnum = ENOENT,
       .hints = {said("was removed after its cgroup.controllers", {{"dir", "{d}"}})},
       .atRoot = true},
      {.name = "below the root, a vanished directory is passed over and never hinted",
       .build = none,
       .step = Step::dir,
       .errnum = ENOENT,
       .hints = {}},
      {.name = "directory refused", .build = none, .step = Step::dir, .errnum = EACCES, .hints = {refused("{d}")}},
      {.name = "other errors have no hint", .build = none, .step = Step::dir, .errnum = EIO, .hints = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    c.build(tree);
    const Error err = sysError(Op::open, "/cg", c.errnum);
    const std::string dir = tree.at("cg");
    // atRoot counts for the directory step alone; the controllers cases leave it false although
    // they concern the root as well.
    const bool atRoot = c.step == Step::dir && c.atRoot;
    const std::string path = c.step == Step::controllers ? dir + "/cgroup.controllers" : dir;
    // cg is the tool's root in these cases, so dir and root are the same, and {r} in the expected
    // texts means the directory above it. No descriptors are held, which leaves hintsFor the paths
    // to look at.
    EXPECT_EQ(hintsFor(Failure{.step = c.step, .dir = dir, .path = path, .root = dir, .atRoot = atRoot}, err),
              fill(c.hints, dir, tree.root()));
  }
}

}  // namespace
