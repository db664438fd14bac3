/*
 * Blocks a fixed set of signals, takes them through a non-blocking signalfd instead, and sorts
 * them into actions.
 */
#include "signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>

#include <cerrno>

namespace {

constexpr int kTaken[] = {SIGTERM, SIGINT, SIGCHLD, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

}  // namespace

SignalAction actionOf(int signo) {
  if (signo == SIGTERM || signo == SIGINT) return SignalAction::stop;
  if (signo == SIGCHLD) return SignalAction::reap;
  return SignalAction::ignore;
}

Result<Fd> openSignals() {
  Result<Fd> res;
  sigset_t set;
  sigemptyset(&set);
  for (const int signo : kTaken) sigaddset(&set, signo);
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    res.err = callError("sigprocmask", errno);
    return res;
  }
  res.value = Fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!res.value.valid()) res.err = callError("signalfd", errno);
  return res;
}

void reapChildren() {
  // Pending SIGCHLDs merge, so one may stand for several ended children: loop until 0 (the rest
  // still run) or -1 (none left).
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}
