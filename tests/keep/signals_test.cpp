/*
 * Checks which signals the keeper takes and what it does on each, then how IgnoredSignals limits
 * the lines about those it ignores. Times are passed in as plain milliseconds, so a quiet time
 * goes by without waiting.
 */
#include "signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

namespace {

bool taken(int signo) {
  const std::vector<int> all = takenSignals();
  return std::find(all.begin(), all.end(), signo) != all.end();
}

TEST(Signals, EveryOneThatWouldEndItIsTakenButAFaultsOwn) {
  for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGIO, SIGPWR, SIGXCPU, SIGXFSZ,
                          SIGVTALRM, SIGPROF, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 3, SIGRTMAX, SIGCHLD}) {
    EXPECT_TRUE(taken(signo)) << signalName(signo);
  }
  // A fault keeps its default, and so a core; SIGPIPE is ignored outright.
  for (const int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGPIPE, SIGKILL, SIGSTOP}) {
    EXPECT_FALSE(taken(signo)) << signalName(signo);
  }
  EXPECT_EQ(actionOf(SIGTERM), SignalAction::stop);
  EXPECT_EQ(actionOf(SIGINT), SignalAction::stop);
  EXPECT_EQ(actionOf(SIGCHLD), SignalAction::reap);
  EXPECT_EQ(actionOf(SIGRTMAX), SignalAction::ignore);
  EXPECT_EQ(actionOf(SIGXFSZ), SignalAction::ignore);
}

TEST(Signals, AnIgnoredKindIsSaidOnceAMinuteWithACount) {
  IgnoredSignals ignored;
  constexpr long kQuiet = IgnoredSignals::kQuietMs;
  // took returns the line to say now, or nothing when the signal is only counted; due later gives
  // the lines for those counts.
  EXPECT_EQ(ignored.took(SIGHUP, 1000), "SIGHUP ignored: SIGTERM or SIGINT stops the keeper");
  EXPECT_EQ(ignored.took(SIGUSR1, 1000), "SIGUSR1 ignored: SIGTERM or SIGINT stops the keeper") << "each kind its own";
  EXPECT_FALSE(ignored.nextDue()) << "nothing held";
  // The times run from 1001 to 1077, as 7626 / 100 is 76, so all of these fall in the quiet time
  // begun at 1000.
  for (int i = 0; i < 7627; ++i) EXPECT_FALSE(ignored.took(SIGHUP, 1001 + i / 100));
  // The wait is counted from the last line said, at 1000, not from the last signal held.
  EXPECT_EQ(ignored.nextDue(), 1000 + kQuiet);
  EXPECT_TRUE(ignored.due(1000 + kQuiet - 1).empty()) << "not before its minute";
  EXPECT_EQ(ignored.due(1000 + kQuiet),
            std::vector<std::string>{"SIGHUP ignored 7627 more times since its last line: SIGTERM or SIGINT stops the keeper"});
  EXPECT_TRUE(ignored.due(1000 + 2 * kQuiet).empty()) << "each count said once";
  // One more within the minute after the count: held, said as one.
  EXPECT_FALSE(ignored.took(SIGHUP, 1000 + kQuiet + 5));
  // The empty look above moved nothing: the quiet time still runs from the count said at 1000 +
  // kQuiet, and so ends here.
  EXPECT_EQ(ignored.due(1000 + 2 * kQuiet),
            std::vector<std::string>{"SIGHUP ignored 1 more time since its last line: SIGTERM or SIGINT stops the keeper"});
  // After a quiet minute, said at once again.
  EXPECT_TRUE(ignored.took(SIGHUP, 1000 + 3 * kQuiet));
  // A kind not seen before is said at once, whatever time the other kinds have reached. A realtime
  // signal is given by number.
  EXPECT_EQ(*ignored.took(SIGRTMIN + 1, 5), "signal " + std::to_string(SIGRTMIN + 1) +
                                                " ignored: SIGTERM or SIGINT stops the keeper");
}

}  // namespace
