/*
 * Checks the keeper's state as text, written by stateText and read by parseState, then its age
 * limit and the verdict given when no state can be read.
 */
#include "state.h"

#include <gtest/gtest.h>

namespace {

TEST(State, ItsTextIsReadBackAsWritten) {
  // The verdict's line holds line breaks, one of them before text that looks like a field, and
  // must still come back whole.
  const KeeperState s{.looked = 1799000000, .every = 300,
                      .verdict = {.status = Verdict::lacking, .line = "1 of 4 levels lack pids: /r/a\nline 0\nb"}};
  const Result<KeeperState> back = parseState(stateText(s));
  ASSERT_FALSE(back.err) << back.err.msg;
  EXPECT_EQ(back.value.looked, s.looked);
  EXPECT_EQ(back.value.every, s.every);
  EXPECT_EQ(back.value.verdict.status, s.verdict.status);
  EXPECT_EQ(back.value.verdict.line, s.verdict.line);
}

TEST(State, ATextTheKeeperDoesNotWriteIsNoState) {
  // In turn: nothing at all, no line field, an interval of zero, a time that is no number, a
  // status of 3, no final line break, and a space after a number.
  for (const char* text : {"", "looked 1\nevery 300\nstatus 0\n", "looked 1\nevery 0\nstatus 0\nline x\n",
                           "looked x\nevery 300\nstatus 0\nline x\n", "looked 1\nevery 300\nstatus 3\nline x\n",
                           "looked 1\nevery 300\nstatus 0\nline x", "looked 1 \nevery 300\nstatus 0\nline x\n"}) {
    EXPECT_TRUE(parseState(text).err) << text;
  }
}

// Fresh while its look is at most twice the looks' interval, and the slack, old.
TEST(State, FreshForTwoLooksAndTheSlack) {
  const KeeperState s{.looked = 1000, .every = 300, .verdict = {}};
  EXPECT_TRUE(isFresh(s, 1000));
  // With looks every 300 seconds the limit is 1000 + 2 * 300 + 10 = 1610, itself still fresh; 1611
  // is not.
  EXPECT_TRUE(isFresh(s, 1000 + 600 + kStateSlackSeconds));
  EXPECT_FALSE(isFresh(s, 1000 + 600 + kStateSlackSeconds + 1));
  EXPECT_EQ(kStateSlackSeconds, 10) << "the man page says ten seconds";
}

TEST(State, NoneToReadCannotTell) {
  const Verdict v = checkState("/nonexistent-cgpropagate-state", 0);
  EXPECT_EQ(v.status, Verdict::unknown);
  EXPECT_EQ(v.line, "cannot tell: no keeper's state: open /nonexistent-cgpropagate-state/state: no such file or directory");
  EXPECT_EQ(aliveState("/nonexistent-cgpropagate-state", 0).status, Verdict::unknown);
}

}  // namespace
