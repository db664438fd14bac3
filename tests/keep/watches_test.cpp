#include "watches.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "child.h"
#include "tree.h"

namespace {

std::vector<int> sorted(std::vector<int> wds) {
  std::sort(wds.begin(), wds.end());
  return wds;
}

TEST(WatchTable, KeepsEachWatchOnce) {
  WatchTable t;
  t.add(2, "/r");
  t.add(3, "/r/a");
  t.add(4, "/r/a/b");
  t.add(5, "/r/a-b");  // sorts between "/r/a" and "/r/a/"
  EXPECT_EQ(t.pathOf(3), "/r/a");
  EXPECT_EQ(t.wdOf("/r/a/b"), 4);
  EXPECT_EQ(sorted(t.atOrBelow("/r/a")), (std::vector<int>{3, 4}));
  EXPECT_EQ(sorted(t.atOrBelow("/r")), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(t.size(), 4u);
}

TEST(WatchTable, AMovedCgroupKeepsItsWatchUnderItsNewPath) {
  WatchTable t;
  t.add(3, "/r/a");
  t.add(3, "/r/moved");
  EXPECT_EQ(t.pathOf(3), "/r/moved");
  EXPECT_EQ(t.wdOf("/r/a"), -1);
  EXPECT_EQ(t.size(), 1u);
  // A path watched anew by another watch (the old cgroup removed, one made
  // in its place) leaves the old watch's number unknown.
  t.add(7, "/r/moved");
  EXPECT_EQ(t.pathOf(3), "");
  EXPECT_EQ(t.wdOf("/r/moved"), 7);
}

TEST(WatchTable, ForgottenWatchesAreGone) {
  WatchTable t;
  t.parentWd = 1;
  t.add(2, "/r");
  t.forget(2);
  t.forget(9);  // unknown: nothing happens
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.wdOf("/r"), -1);
  t.forget(1);
  EXPECT_EQ(t.parentWd, -1);
}

}  // namespace

namespace {

// Watches on a temporary tree, read through the table.
TEST(Watches, ReconcileFollowsTheTree) {
  TempTree t;
  t.dir("root/a.slice/x.scope");
  t.dir("root/b.slice");
  Watches w(t.at("root"), t.root());
  ASSERT_EQ(w.open(), 0);
  std::vector<std::string> levels;
  ASSERT_EQ(w.reconcile(levels), 0);
  EXPECT_EQ(levels, (std::vector<std::string>{t.at("root"), t.at("root/a.slice"), t.at("root/b.slice")}));
  EXPECT_EQ(w.table().size(), 3u);
  EXPECT_GE(w.table().parentWd, 0);
  // A cgroup removed and one moved, with no event read: the table follows
  // the tree at the next reconcile, as it must where the kernel keeps a
  // removed cgroup's watch.
  ::rmdir(t.at("root/b.slice").c_str());
  ::rename(t.at("root/a.slice").c_str(), t.at("root/c.slice").c_str());
  levels.clear();
  ASSERT_EQ(w.reconcile(levels), 0);
  EXPECT_EQ(w.table().size(), 2u);
  EXPECT_EQ(w.table().wdOf(t.at("root/b.slice")), -1);
  EXPECT_GE(w.table().wdOf(t.at("root/c.slice")), 0);
  // The root removed: no watch of a level is left.
  removeTree(t.at("root"));
  levels.clear();
  EXPECT_EQ(w.reconcile(levels), 0);
  EXPECT_EQ(w.table().size(), 0u);
}

TEST(Watches, ANewTreeAndARemovedOne) {
  TempTree t;
  t.dir("root");
  Watches w(t.at("root"), t.root());
  ASSERT_EQ(w.open(), 0);
  std::vector<std::string> levels;
  ASSERT_EQ(w.reconcile(levels), 0);
  t.dir("root/p.slice/q.slice");
  levels.clear();
  ASSERT_EQ(w.watchTree(t.at("root/p.slice"), levels), 0);
  EXPECT_EQ(levels, (std::vector<std::string>{t.at("root/p.slice"), t.at("root/p.slice/q.slice")}));
  EXPECT_EQ(w.table().size(), 3u);
  w.removed(t.at("root/p.slice"));
  EXPECT_EQ(w.table().size(), 1u);
  // A tree gone before its watch is no failure.
  EXPECT_EQ(w.watchTree(t.at("root/none.slice"), levels), 0);
}

}  // namespace

namespace {

// What watchTree returns where each inotify_add_watch fails with `errnum`
// (a seccomp filter in a child of the test's own).
std::string watchTreeWhereWatchesFail(const TempTree& t, int errnum) {
  return inChild([&t, errnum] {
    Watches w(t.at("root"), t.root());
    if (w.open() != 0) return std::string("no inotify");
    if (!failSyscall(SYS_inotify_add_watch, errnum)) return std::string("no filter");
    std::vector<std::string> levels;
    const int got = w.watchTree(t.at("root/p.slice"), levels);
    return std::to_string(got) + " " + std::to_string(w.table().size());
  });
}

TEST(Watches, ACgroupGoneBeforeItsWatchIsNoFailureTheLimitIs) {
  TempTree t;
  t.dir("root/p.slice/q.slice");
  // Removed between its parent's listing and its watch: passed over, as
  // its parent's event tells of it.
  const std::string gone = watchTreeWhereWatchesFail(t, ENOENT);
  if (gone == "no filter") GTEST_SKIP() << "no seccomp filter can be set here";
  EXPECT_EQ(gone, "0 0");
  EXPECT_EQ(watchTreeWhereWatchesFail(t, ENOSPC), std::to_string(ENOSPC) + " 0");
}

}  // namespace
