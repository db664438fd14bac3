#pragma once

#include "error.h"
#include "fd.h"

// What the keeper does with a signal it takes.
enum class SignalAction {
  stop,    // SIGTERM, SIGINT: end with status 0
  reap,    // SIGCHLD: as process 1, orphans end up its children
  ignore,  // SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2: said, and nothing else
};

// Returns what the keeper does with `signo`, one of those signalFd takes.
SignalAction actionOf(int signo);

// Blocks the signals that actionOf names and returns a signalfd that takes
// them: as a container's process 1 the keeper would have them ignored,
// and elsewhere they must not kill it.
Result<Fd> openSignals();

// Reaps every child that has ended.
void reapChildren();
