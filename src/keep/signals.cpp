/*
 * Turns signals into reads from a descriptor and limits how often ignored ones are reported. One
 * list fills the set that is both blocked and given to signalfd, so the two cannot differ. In
 * IgnoredSignals, took counts repeats, nextDue gives the time to wake, and due reports the counts
 * and clears them.
 */
#include "signals.h"

#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>


namespace {

// Whose default ends a process, and which no fault of the keeper's own raises.
constexpr int kTaken[] = {SIGTERM, SIGINT,  SIGCHLD, SIGHUP,   SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                          SIGIO,   SIGPWR,  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSTKFLT};

constexpr std::string_view kStopsIt = ": SIGTERM or SIGINT stops the keeper";

}  // namespace

SignalAction actionOf(int signo) {
  if (signo == SIGTERM || signo == SIGINT) return SignalAction::stop;
  if (signo == SIGCHLD) return SignalAction::reap;
  return SignalAction::ignore;
}

std::vector<int> takenSignals() {
  std::vector<int> signals(std::begin(kTaken), std::end(kTaken));
  // The real-time signals end a process by default too.
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) signals.push_back(signo);
  return signals;
}

Result<Fd> openSignals() {
  Result<Fd> res;
  sigset_t set;
  sigemptyset(&set);
  for (const int signo : takenSignals()) sigaddset(&set, signo);
  // Blocking comes first: an unblocked signal would take its default action instead of waiting for
  // the descriptor.
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    res.err = callError("sigprocmask", errno);
    return res;
  }
  res.value = Fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!res.value.valid()) res.err = callError("signalfd", errno);
  return res;
}

void reapChildren() {
  // Pending SIGCHLDs merge, so one may stand for several children; the loop ends at 0 (others
  // still run) or -1 (none left).
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

std::string signalName(int signo) {
  const char* name = sigabbrev_np(signo);
  return name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(signo);
}

std::optional<std::string> IgnoredSignals::took(int signo, long now) {
  const auto [it, first] = kinds_.try_emplace(signo);
  Kind& kind = it->second;
  // Once one is held, later ones are too, even past the quiet time, until due reports them: after
  // a line at 0, signals at 59000 and 61000 are both held, and due(61000) says "2 more times".
  if (!first && (kind.held > 0 || now - kind.saidAt < kQuietMs)) {
    ++kind.held;
    return std::nullopt;
  }
  kind.saidAt = now;
  return signalName(signo) + " ignored" + std::string(kStopsIt);
}

std::vector<std::string> IgnoredSignals::due(long now) {
  std::vector<std::string> lines;
  for (auto& [signo, kind] : kinds_) {
    if (kind.held == 0 || now - kind.saidAt < kQuietMs) continue;
    lines.push_back(signalName(signo) + " ignored " + std::to_string(kind.held) +
                    (kind.held == 1 ? " more time" : " more times") + " since its last line" + std::string(kStopsIt));
    kind.saidAt = now;
    kind.held = 0;
  }
  return lines;
}

std::optional<long> IgnoredSignals::nextDue() const {
  std::optional<long> at;
  for (const auto& [signo, kind] : kinds_) {
    // due speaks from exactly this time on, so a wake at it finds the line ready.
    if (kind.held > 0) at = std::min(at.value_or(kind.saidAt + kQuietMs), kind.saidAt + kQuietMs);
  }
  return at;
}
