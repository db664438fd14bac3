/*
 * Runs propagate over small trees of ordinary files and checks what it prints, returns and
 * changes. The first test is a table: each case builds a tree, a snapshot is taken, and the run
 * must leave that snapshot unchanged except for the files listed as written. Paths printed on
 * standard error give the order of the walk. The second test uses inotify to show that a directory
 * ending in .scope is not even opened, which file contents alone could not prove.
 */
#include "propagate.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>

#include "capture.h"
#include "tree.h"

namespace {

// Names the same controllers as kControllers, each with a plus sign; a change to one needs the
// same change to the other.
const std::string kLine = "+cpu +io +memory +pids\n";
const Controllers kControllers = controllersOf("cpu io memory pids");

// `printed` and `written` are separate because a path is printed before its file is opened: a file
// that fails to open is in the first and not in the second.
struct Case {
  const char* name;
  std::function<void(const TempTree&)> build;
  std::vector<std::string> printed;  // relative paths named on standard error
  std::string error;                 // expected error, "{root}" standing for the tree
  std::vector<std::string> written;  // files that must hold the line afterwards
};

TEST(Propagate, WritesEveryFileOutsideScopesInWalkOrder) {
  const Case cases[] = {
      {"node tree",
       [](const TempTree& t) {
         // Must stay as built: the controllers reach propagate as an argument, and a change to
         // this file would show in the final snapshot.
         t.file("cgroup.controllers", "cpu io memory pids\n");
         t.file("cgroup.subtree_control");
         t.file("p.slice/cgroup.subtree_control");
         t.file("p.slice/x.scope/cgroup.subtree_control");
         t.file("s.scope/cgroup.subtree_control");
       },
       {"cgroup.subtree_control", "p.slice/cgroup.subtree_control"}, "",
       {"cgroup.subtree_control", "p.slice/cgroup.subtree_control"}},
      {"child before the parent's own file",
       [](const TempTree& t) {
         // 'a' sorts before 'c', so a.slice is finished before the root's own file is reached.
         t.file("cgroup.subtree_control");
         t.file("a.slice/cgroup.subtree_control");
       },
       {"a.slice/cgroup.subtree_control", "cgroup.subtree_control"}, "",
       {"a.slice/cgroup.subtree_control", "cgroup.subtree_control"}},
      {"mixed siblings",
       [](const TempTree& t) {
         // Byte order puts upper case first: 'A' is 0x41, 'c' 0x63, 'd' 0x64. The directory
         // b.scope would come second but is passed over with its file.
         t.file("d.slice/cgroup.subtree_control");
         t.file("b.scope/cgroup.subtree_control");
         t.file("cgroup.subtree_control");
         t.file("A.slice/cgroup.subtree_control");
       },
       {"A.slice/cgroup.subtree_control", "cgroup.subtree_control", "d.slice/cgroup.subtree_control"}, "",
       {"A.slice/cgroup.subtree_control", "cgroup.subtree_control", "d.slice/cgroup.subtree_control"}},
      {"directory named like the file is entered, not written",
       [](const TempTree& t) { t.file("cgroup.subtree_control/cgroup.subtree_control"); },
       {"cgroup.subtree_control/cgroup.subtree_control"}, "",
       {"cgroup.subtree_control/cgroup.subtree_control"}},
      {"names that only look like a scope or the file",
       [](const TempTree& t) {
         // Only the exact, lower-case ending ".scope" marks a scope, so these five are entered and
         // their files written.
         for (const char* dir : {"x-scope", "a.Scope", "scope", "b.SCOPE", "c.scope.slice"}) {
           t.file(std::string(dir) + "/cgroup.subtree_control");
         }
         // The ending is the whole name here and still counts, so this file stays empty.
         t.file(".scope/cgroup.subtree_control");
         // One byte more, one less or one different: the file name must match in full, and these
         // keep their content.
         for (const char* file : {"xcgroup.subtree_control", "cgroup.subtree_control.bak", "Cgroup.subtree_control",
                                  "cgroup.subtree_contro", "cgroup.subtree_controm"}) {
           t.file(file, "keep\n");
         }
       },
       {"a.Scope/cgroup.subtree_control", "b.SCOPE/cgroup.subtree_control", "c.scope.slice/cgroup.subtree_control",
        "scope/cgroup.subtree_control", "x-scope/cgroup.subtree_control"},
       "",
       {"a.Scope/cgroup.subtree_control", "b.SCOPE/cgroup.subtree_control", "c.scope.slice/cgroup.subtree_control",
        "scope/cgroup.subtree_control", "x-scope/cgroup.subtree_control"}},
      {"a file named .scope is not special",
       [](const TempTree& t) {
         t.file("a.scope");
         t.file("cgroup.subtree_control");
       },
       {"cgroup.subtree_control"}, "", {"cgroup.subtree_control"}},
      {"a longer file is truncated to the line",
       [](const TempTree& t) { t.file("cgroup.subtree_control", "+cpu +io +memory +pids +hugetlb +rdma +misc\n"); },
       {"cgroup.subtree_control"}, "", {"cgroup.subtree_control"}},
      {"no file to write", [](const TempTree& t) { t.file("x.slice/cgroup.procs"); }, {}, "", {}},
      {"symbolic link to a directory is not followed",
       [](const TempTree& t) {
         t.file("p.slice/cgroup.subtree_control");
         t.link("l.slice", "p.slice");
       },
       {"p.slice/cgroup.subtree_control"}, "", {"p.slice/cgroup.subtree_control"}},
      {"symbolic link of the file's name is not written through",
       [](const TempTree& t) {
         // Only a.slice is written. The link in b.slice fails to open, which ends the run, so
         // neither c.slice nor the root's own file is printed or touched.
         t.file("a.slice/cgroup.subtree_control");
         t.file("target", "precious\n");
         t.link("b.slice/cgroup.subtree_control", "../target");
         t.file("c.slice/cgroup.subtree_control");
         t.file("cgroup.subtree_control");
       },
       {"a.slice/cgroup.subtree_control", "b.slice/cgroup.subtree_control"},
       "open {root}/b.slice/cgroup.subtree_control: too many levels of symbolic links",
       {"a.slice/cgroup.subtree_control"}},
      {"dangling link of the file's name creates nothing",
       [](const TempTree& t) { t.link("cgroup.subtree_control", "made"); },
       {"cgroup.subtree_control"}, "open {root}/cgroup.subtree_control: too many levels of symbolic links", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    c.build(tree);
    auto want = tree.snapshot();
    // Overwrites the content entry only; the mode entries under "rel @" stay, so a run that
    // altered a file's mode would fail too.
    for (const std::string& rel : c.written) want[rel] = kLine;
    std::string printed;
    for (const std::string& rel : c.printed) printed += tree.at(rel) + "\n";

    StderrCapture capture;
    const Error err = propagate(tree.root(), kControllers);
    EXPECT_EQ(capture.text(), printed);
    EXPECT_EQ(err.msg, replaceAll(c.error, "{root}", tree.root()));
    EXPECT_EQ(tree.snapshot(), want);
  }
}

TEST(Propagate, NeverOpensScopeDirectories) {
  TempTree tree;
  tree.file("pod.slice/cgroup.subtree_control");
  tree.file("pod.slice/cri-containerd-1.scope/cgroup.subtree_control");
  tree.file("pod.slice/cri-containerd-1.scope/sub/cgroup.subtree_control");
  // Non-blocking, so that the read loop below ends once the queued events are drained instead of
  // waiting for more.
  const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  // Added first on a new inotify instance, this watch gets descriptor 1, the number by which the
  // loop below tells the two apart. Swapping the two calls would swap the counts.
  ASSERT_GE(inotify_add_watch(in, tree.at("pod.slice/cri-containerd-1.scope").c_str(), IN_OPEN | IN_ACCESS), 0);
  ASSERT_GE(inotify_add_watch(in, tree.at("pod.slice").c_str(), IN_OPEN), 0);
  {
    StderrCapture capture;
    EXPECT_FALSE(propagate(tree.root(), kControllers));
  }
  // Events for the watch on pod.slice prove that the watches work.
  alignas(inotify_event) char buf[4096];
  int podEvents = 0, scopeEvents = 0;
  for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      (ev->wd == 1 ? scopeEvents : podEvents)++;
      // Records vary in size: a name of `len` bytes, padding included, follows the fixed part.
      p += sizeof(inotify_event) + ev->len;
    }
  }
  close(in);
  EXPECT_GT(podEvents, 0);
  EXPECT_EQ(scopeEvents, 0);
}

}  // namespace
