#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "fd.h"

// What the keeper does with a signal it takes.
enum class SignalAction {
  stop,    // SIGTERM, SIGINT: end with status 0
  reap,    // SIGCHLD: as process 1, orphans end up its children
  ignore,  // every other signal whose default would end it: said, and nothing else
};

// Returns what the keeper does with `signo`, one of those signalFd takes.
SignalAction actionOf(int signo);

// Returns the signals the keeper takes: every one whose default action
// ends a process, but those of a fault of its own (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), which keep their default,
// and SIGPIPE, which the keeper ignores outright.
std::vector<int> takenSignals();

// Blocks the signals the keeper takes and returns a signalfd that takes
// them: as a container's process 1 the keeper would have them ignored,
// and elsewhere they must not kill it.
Result<Fd> openSignals();

// Reaps every child that has ended.
void reapChildren();

// Returns the signal's name: "SIGHUP", or "signal 40" for one with none.
std::string signalName(int signo);

// The lines for ignored signals: the first of a kind is said at once;
// more of that kind within kQuietMs are counted and said together when
// it has passed, so that a storm of them is a line a minute, not a flood.
class IgnoredSignals {
 public:
  static constexpr long kQuietMs = 60000;

  // Notes `signo` at `now` (milliseconds); returns the line to say now, if any.
  std::optional<std::string> took(int signo, long now);
  // Returns the lines of the counts whose quiet time has passed by `now`.
  std::vector<std::string> due(long now);
  // When the next count is due, if one is held.
  std::optional<long> nextDue() const;

 private:
  struct Kind {
    long saidAt = 0;
    unsigned long held = 0;  // taken since it was said
  };
  std::map<int, Kind> kinds_;
};
