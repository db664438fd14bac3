#include "mend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "fd.h"

extern char** environ;

namespace {

// Keeps, of the lines of a run's standard error, those from the first
// "panic: " on: a success's enable line and paths are no news.
class ReportReader {
 public:
  explicit ReportReader(Run& run) : report_(run.report), lastPath_(run.lastPath) {}

  void add(std::string_view bytes) {
    for (size_t nl; (nl = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(nl + 1)) {
      line(bytes.substr(0, nl + 1));
    }
    if (carry_.size() < kMaxReport) carry_.append(bytes.substr(0, kMaxReport - carry_.size()));
  }

  // The run's last line, where it ended without a line feed.
  void finish() {
    if (carry_.empty()) return;
    carry_ += '\n';
    line({});
  }

 private:
  void line(std::string_view end) {
    carry_.append(end);
    if (!inReport_ && carry_.starts_with("panic: ")) inReport_ = true;
    if (inReport_ && report_.size() < kMaxReport) report_.append(carry_, 0, kMaxReport - report_.size());
    // Each path is said before its file is written: the last one names the failure's.
    if (!inReport_) lastPath_.assign(carry_, 0, carry_.size() - 1);
    carry_.clear();
  }

  std::string& report_;
  std::string& lastPath_;
  std::string carry_;  // the line read so far
  bool inReport_ = false;
};

// Starts `program` with its standard error on `errFd`; returns its pid, or -1 with errno set.
pid_t spawn(const char* program, int errFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  // A run that hangs must stay stoppable: no signal blocked, and none left
  // ignored, neither SIGPIPE (ignored here) nor what the keeper's starter
  // ignored (a shell's & ignores SIGINT and SIGQUIT).
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  const int err = posix_spawn(&pid, program, &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err == 0) return pid;
  errno = err;
  return -1;
}

}  // namespace

Run runTool(const char* program, int signalFd) {
  Run run;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    run.status = -1;
    run.errnum = errno;
    return run;
  }
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  const pid_t pid = spawn(program, writeEnd.get());
  writeEnd.close();
  if (pid < 0) {
    run.status = -1;
    run.errnum = errno;
    return run;
  }
  ReportReader reader(run);
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{readEnd.get(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // the wait below still ends the run
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      if (::read(signalFd, &info, sizeof info) == sizeof info) {
        run.stopped = true;
        ::kill(pid, static_cast<int>(info.ssi_signo));
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      reader.add(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  reader.finish();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}
