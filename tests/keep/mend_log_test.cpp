/*
 * Checks how mends are gathered into one log entry and when a refusal is worth a line. MendLog
 * collects what record is given, due tells when the entry is ready, and take hands it over and
 * leaves the log empty. Refusals remembers levels between calls, so the order of calls in its
 * tests matters. Times are passed in as numbers, so nothing here waits.
 */
#include "mend_log.h"

#include <gtest/gtest.h>

#include "refusals.h"

namespace {

// With hugetlb last, the line's order differs from the alphabet's, so a sorted list of names would
// fail the tests.
const Controllers kLine = controllersOf("cpu io memory pids hugetlb");

Cause cause(std::vector<std::string> events) {
  Cause c;
  for (std::string& e : events) c.add(std::move(e));
  return c;
}

TEST(MendLog, OneLineOnceTheTreeStaysWhole) {
  MendLog log;
  EXPECT_FALSE(log.due());
  log.record({"/r/a"}, {"pids", "cpu"}, cause({"a new cgroup /r/a", "x"}), kLine.names, 1000);
  EXPECT_EQ(log.due(), 1000 + kSettleMs);
  EXPECT_EQ(log.take().words, "mended 1 level lacking cpu pids, after a new cgroup /r/a (and 1 more event)");
  EXPECT_FALSE(log.due());
  EXPECT_EQ(log.take().words, "");
}

TEST(MendLog, MendsThatFollowMergeCountingEachLevelOnce) {
  MendLog log;
  log.record({"/r/a", "/r/b"}, {"io"}, cause({"/r/a/cgroup.subtree_control written"}), kLine.names, 0);
  log.record({"/r/a"}, {"hugetlb", "cpu"}, cause({"e1", "e2"}), kLine.names, 500);
  EXPECT_EQ(log.due(), 500 + kSettleMs);
  // /r/a is in both records but counts once, giving 2 levels. Of the three events the first is
  // named, leaving 2 more.
  EXPECT_EQ(log.take().words,
            "mended 2 levels lacking cpu io hugetlb, after /r/a/cgroup.subtree_control written (and 2 more events), in 2 mends");
}

TEST(MendLog, PodsThatKeepComingGiveALineAtTheLongestEpisode) {
  MendLog log;
  long now = 0;
  for (; now < kMaxEpisodeMs + 3000; now += 400) {
    const std::string pod = "/r/p" + std::to_string(now);
    log.record({pod}, {"cpu"}, cause({"a new cgroup"}), kLine.names, now);
    // The episode began at 0. Each record puts the due time off, but never past kMaxEpisodeMs;
    // without that cap the loop would run out and leave a later time.
    if (log.due() && *log.due() <= now) break;
  }
  EXPECT_EQ(log.due(), kMaxEpisodeMs);
}

TEST(MendLog, RefusalIsOneLineWithItsHints) {
  Error err = sysError(Op::write, "/r/a/cgroup.subtree_control", EBUSY);
  // The newline that ends each hint must not reach the entry, which joins them with semicolons.
  err.hints = {"hint: first\n", "hint: second\n"};
  EXPECT_EQ(refusalEntry(Refusal{.level = "/r/a", .err = err}).words,
            "cannot mend /r/a, which the kernel refuses (the levels below it wait; every other is kept): write "
            "/r/a/cgroup.subtree_control: device or resource busy; hint: first; hint: second");
}

TEST(Refusals, EachIsNewsOnceUntilItTakesTheLine) {
  Refusals r;
  EXPECT_TRUE(r.refused("/r/a"));
  EXPECT_FALSE(r.refused("/r/a"));
  EXPECT_TRUE(r.refused("/r/a/b"));
  EXPECT_EQ(r.took("/r/a"), Refusals::Took::said);
  EXPECT_EQ(r.took("/r/a"), Refusals::Took::notRefused);
  EXPECT_TRUE(r.refused("/r/a"));
  r.removed("/r/a");  // with what is below it
  EXPECT_TRUE(r.levels().empty());
}

TEST(Refusals, OneWhoseParentLostTheLineWaitsQuietlyUntilTheKernelRefusesIt) {
  Refusals r;
  // With true the level is remembered but is no news, and said() does not count it.
  EXPECT_FALSE(r.refused("/r/a", true));
  EXPECT_FALSE(r.refused("/r/a", true)) << "its parent's loss again: still waiting quietly";
  EXPECT_TRUE(r.has("/r/a"));
  EXPECT_EQ(r.said(), 0u);
  EXPECT_EQ(r.took("/r/a"), Refusals::Took::quietly);
  EXPECT_FALSE(r.refused("/r/a", true));
  EXPECT_TRUE(r.refused("/r/a")) << "refused for a reason of its own: news";
  // A level already told of stays so: a later loss by its parent does not make it quiet again.
  EXPECT_FALSE(r.refused("/r/a", true));
  EXPECT_EQ(r.said(), 1u);
  EXPECT_EQ(r.took("/r/a"), Refusals::Took::said);
}

}  // namespace
