// cgpropagate-repeat SECONDS PROGRAM: runs PROGRAM, then again every SECONDS
// seconds, for as long as each run exits 0; ends with the status of the
// first run that does not (2 for one ended by a signal), after one line
// that says so. SIGTERM and SIGINT end it with status 0, at once while it
// waits, or once the run under way has ended. The long-running container
// of the DaemonSet: the container's log keeps the tool's own lines, and a
// failed run restarts the container, which counts it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "error.h"
#include "output.h"

extern char** environ;

namespace {

constexpr int kExitUsage = 2;
constexpr long kMaxSeconds = 86400L * 365;

// Returns SECONDS as a number from 1 to a year, or 0 where it is not one.
long parseSeconds(std::string_view text) {
  long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > kMaxSeconds) return 0;
  return seconds;
}

// Runs `program` with the signals unblocked and waits for it. Returns its
// exit status, 128 plus the signal that ended it, or -1 with errno set.
int runOnce(const char* program) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = 0;
  const int err = posix_spawn(&pid, program, nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    errno = err;
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc == 3 ? parseSeconds(argv[1]) : 0;
  if (seconds == 0) {
    say("usage: cgpropagate-repeat SECONDS PROGRAM (SECONDS from 1 to 31536000)\n");
    return kExitUsage;
  }
  // Held pending, not delivered: the wait below takes them, and a run under
  // way ends first. As a container's process 1 they would be ignored else.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  for (;;) {
    const int status = runOnce(argv[2]);
    if (status == -1) {
      const std::string why = describe(errno);
      say({"cgpropagate-repeat: cannot run ", argv[2], ": ", why, "\n"});
      return kExitUsage;
    }
    if (status != 0) {
      const std::string code = std::to_string(status);
      say({"cgpropagate-repeat: ", argv[2], " exited with status ", code, "\n"});
      return status > 127 ? kExitUsage : status;
    }
    const timespec interval{seconds, 0};
    int got = 0;
    while ((got = sigtimedwait(&stop, nullptr, &interval)) == -1 && errno == EINTR) {
    }
    if (got != -1) return 0;
  }
}
