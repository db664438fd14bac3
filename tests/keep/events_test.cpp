/*
 * Feeds hand-made inotify events through asksOf and checks what a keeper would then do: which
 * levels to read, which cgroups came or went, whether everything must be read, and the words for
 * the cause. A fixed watch table stands in for live watches, so no kernel object is opened.
 * Further tests merge the results of several batches, parse raw bytes into events and compute when
 * a collecting window closes.
 */
#include "events.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>

namespace {

const std::string kRoot = "/cg/kubepods.slice";
const std::string kBest = kRoot + "/kubepods-besteffort.slice";

// The table of a keeper that watches the parent (1), the root (2) and one QoS slice (3).
WatchTable table() {
  WatchTable t;
  // The parent gets a number but no path, so "/cg" in a cause can only come from the root's own
  // path.
  t.parentWd = 1;
  t.add(2, kRoot);
  t.add(3, kBest);
  return t;
}

// The set is taken by value, so what asksOf erases from it is lost here; a test that looks at the
// set afterwards calls asksOf itself.
Asks asks(const std::vector<Event>& events, std::unordered_set<size_t> own = {}) {
  return asksOf(events, table(), kRoot, own);
}

TEST(Events, EachKindAsksItsOwnThing) {
  struct Case {
    const char* what;
    int wd;
    uint32_t mask;
    const char* name;
    std::vector<std::string> levels, made, removed, touched;
    bool everything;
    std::string cause;
  };
  // A name is joined to its watch's path: watch 3 with "pod1.slice" gives kBest + "/pod1.slice".
  // Under the parent's watch only the root's own name counts, so "kubepods.slice" gives kRoot and
  // "system.slice" nothing. An empty cause means the event gives no reason to report, even where
  // it fills a list, as a removal does.
  const std::vector<Case> cases = {
      {"a new cgroup", 3, IN_CREATE | IN_ISDIR, "pod1.slice", {}, {kBest + "/pod1.slice"}, {}, {}, false,
       "a new cgroup " + kBest + "/pod1.slice"},
      {"a cgroup moved in", 3, IN_MOVED_TO | IN_ISDIR, "pod1.slice", {}, {kBest + "/pod1.slice"}, {}, {}, false,
       "a new cgroup " + kBest + "/pod1.slice"},
      {"a new scope", 3, IN_CREATE | IN_ISDIR, "cri-1.scope", {}, {}, {}, {}, false, ""},
      {"a rewritten file", 3, IN_MODIFY, "cgroup.subtree_control", {kBest}, {}, {}, {}, false,
       kBest + "/cgroup.subtree_control written"},
      {"another file", 3, IN_MODIFY, "cgroup.events", {}, {}, {}, {kBest}, false, ""},
      {"a cgroup removed", 3, IN_DELETE | IN_ISDIR, "pod1.slice", {}, {}, {kBest + "/pod1.slice"}, {}, false, ""},
      {"a cgroup moved away", 3, IN_MOVED_FROM | IN_ISDIR, "pod1.slice", {}, {}, {kBest + "/pod1.slice"}, {}, true,
       "a cgroup moved from " + kBest + "/pod1.slice"},
      {"the parent's file", 1, IN_MODIFY, "cgroup.subtree_control", {}, {}, {}, {}, true,
       "/cg/cgroup.subtree_control written"},
      {"the root made anew", 1, IN_CREATE | IN_ISDIR, "kubepods.slice", {}, {kRoot}, {}, {}, false,
       "a new cgroup " + kRoot},
      {"the root removed", 1, IN_DELETE | IN_ISDIR, "kubepods.slice", {}, {}, {kRoot}, {}, false, ""},
      {"the root moved away", 1, IN_MOVED_FROM | IN_ISDIR, "kubepods.slice", {}, {}, {kRoot}, {}, false, ""},
      {"another cgroup beside the root", 1, IN_CREATE | IN_ISDIR, "system.slice", {}, {}, {}, {}, false, ""},
      {"an unknown watch", 9, IN_MODIFY, "cgroup.subtree_control", {}, {}, {}, {}, false, ""},
      {"the queue overflowed", -1, IN_Q_OVERFLOW, "", {}, {}, {}, {}, true, "the event queue overflowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Asks a = asks({Event{.wd = c.wd, .mask = c.mask, .name = c.name}});
    EXPECT_EQ(a.levels, c.levels);
    EXPECT_EQ(a.made, c.made);
    EXPECT_EQ(a.removed, c.removed);
    EXPECT_EQ(a.touched, c.touched);
    EXPECT_EQ(a.everything, c.everything);
    EXPECT_EQ(a.cause.text(), c.cause);
  }
}

TEST(Events, DroppedWatchesAndOverflowAreNoted) {
  // IN_IGNORED tells that the kernel has dropped the watch; its number is handed back, and that
  // alone makes any() true.
  const Asks dropped = asks({{3, IN_IGNORED, ""}});
  EXPECT_EQ(dropped.dropped, std::vector<int>{3});
  EXPECT_TRUE(dropped.any());
  // The overflow leads the words, whatever came before it.
  const Asks over = asks({{3, IN_MODIFY, "cgroup.subtree_control"}, {-1, IN_Q_OVERFLOW, ""}});
  EXPECT_TRUE(over.overflowed);
  EXPECT_EQ(over.cause.text(), "the event queue overflowed (and 1 more event)");
  EXPECT_FALSE(asks({{3, IN_CREATE | IN_ISDIR, "x.scope"}}).any());
}

TEST(Events, TheKeepersOwnWriteIsReadButIsNoCause) {
  // An entry excuses one write only: the first event uses it up, yet still lists the level to be
  // read.
  std::unordered_set<size_t> own{levelKey(kBest)};
  const Asks first = asksOf({{3, IN_MODIFY, "cgroup.subtree_control"}}, table(), kRoot, own);
  EXPECT_EQ(first.levels, std::vector<std::string>{kBest});
  EXPECT_TRUE(first.cause.empty());
  EXPECT_TRUE(own.empty());
  // A second write is someone else's.
  const Asks second = asksOf({{3, IN_MODIFY, "cgroup.subtree_control"}}, table(), kRoot, own);
  EXPECT_EQ(second.cause.text(), kBest + "/cgroup.subtree_control written");
}

TEST(Events, BatchesMergeTheirCounts) {
  // The first event gives the words and the others are only counted. The new p.slice goes to made,
  // so it adds to the count but not to levels.
  Asks a = asks({{3, IN_MODIFY, "cgroup.subtree_control"}, {3, IN_CREATE | IN_ISDIR, "p.slice"}});
  a.merge(asks({{2, IN_MODIFY, "cgroup.subtree_control"}}));
  EXPECT_EQ(a.cause.text(), kBest + "/cgroup.subtree_control written (and 2 more events)");
  EXPECT_EQ(a.levels, (std::vector<std::string>{kBest, kRoot}));
  a.merge(asks({{-1, IN_Q_OVERFLOW, ""}}));
  // Four events by now: the overflow takes over the words, and the three before it become the
  // count.
  EXPECT_EQ(a.cause.text(), "the event queue overflowed (and 3 more events)");
  EXPECT_TRUE(a.everything);
}

// A batch that asked for every level keeps that ask whatever a later read
// of the same window asks, and an ask for every level is taken from a later one.
TEST(Events, AnAskForEveryLevelOutlastsLaterReads) {
  Asks a = asks({{1, IN_MODIFY, "cgroup.subtree_control"}});
  a.merge(asks({{3, IN_MODIFY, "cgroup.subtree_control"}}));
  a.merge(asks({{3, IN_MODIFY, "cgroup.events"}}));
  EXPECT_TRUE(a.everything);
  // A write to the parent's file asks for everything without an overflow, so the two flags must
  // stay apart.
  EXPECT_FALSE(a.overflowed);
  Asks b = asks({{3, IN_MODIFY, "cgroup.subtree_control"}});
  b.merge(asks({{3, IN_MOVED_FROM | IN_ISDIR, "pod1.slice"}}));
  EXPECT_TRUE(b.everything);
}

TEST(Events, ParsesWhatTheKernelReads) {
  // Two events as read(2) gives them: the name padded with NULs to its length.
  std::vector<char> bytes;
  // len counts the padding too, so the next record starts sizeof e + len bytes after this one.
  auto put = [&bytes](int wd, uint32_t mask, std::string_view name, size_t len) {
    inotify_event e{};
    e.wd = wd;
    e.mask = mask;
    e.len = static_cast<uint32_t>(len);
    const char* raw = reinterpret_cast<const char*>(&e);
    bytes.insert(bytes.end(), raw, raw + sizeof e);
    std::string padded(name);
    padded.resize(len, '\0');
    bytes.insert(bytes.end(), padded.begin(), padded.end());
  };
  // The name has 13 bytes and 19 NULs follow; a parser that kept all 32 would fail the comparison
  // below. The newline, quote and non-UTF-8 byte must come through unchanged.
  put(3, IN_CREATE | IN_ISDIR, "pod\n\"1\xff.slice", 32);
  put(-1, IN_Q_OVERFLOW, "", 0);
  const std::vector<Event> events = parseEvents(bytes);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].wd, 3);
  EXPECT_EQ(events[0].name, "pod\n\"1\xff.slice");
  EXPECT_EQ(events[1].mask, static_cast<uint32_t>(IN_Q_OVERFLOW));
  EXPECT_EQ(events[1].name, "");
}

TEST(Events, WindowEndsAtQuietOrItsLongest) {
  struct Case {
    long first, last, end;
  };
  // The end is the earlier of last + kQuietMs and first + kMaxWindowMs. The second and third rows
  // thus hold only while kMaxWindowMs exceeds kQuietMs by 100 to 240, which matters when either
  // constant is changed.
  const Case cases[] = {
      {1000, 1000, 1000 + kQuietMs},         // one event: quiet soon after it
      {1000, 1100, 1100 + kQuietMs},         // a later one puts it off
      {1000, 1240, 1000 + kMaxWindowMs},     // but not past the longest window
      {1000, 5000, 1000 + kMaxWindowMs},
  };
  for (const Case& c : cases) EXPECT_EQ(windowEnd(c.first, c.last), c.end) << c.first << " " << c.last;
}

}  // namespace
