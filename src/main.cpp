#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <string>

#include "controllers.h"
#include "hints.h"
#include "output.h"
#include "visit.h"

namespace {

constexpr int kExitFailure = 2;

// Opens /dev/null, or "/" where /dev/null is not the null device: writes to
// a directory fail harmlessly, while a regular file put there would keep them.
int openNull() {
  const int fd = ::open("/dev/null", O_RDWR | O_NOFOLLOW);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) return fd;
  if (fd >= 0) ::close(fd);
  return ::open("/", O_RDONLY | O_DIRECTORY);
}

// Makes sure descriptors 0, 1 and 2 are open, so that no file the tool opens
// can take one of their numbers and receive a report line.
bool keepStandardFdsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (openNull() != fd) return false;
  }
  return true;
}

// The tool's one way of ending on failure.
[[noreturn]] void fatal(const Error& err) {
  say("panic: " + err.msg + "\n");
  for (const std::string& line : err.hints) say(line);
  for (const std::string& line : hintsFor(err)) say(line);
  std::exit(kExitFailure);
}

int run() {
  const std::string root = "/sys/fs/cgroup/kubepods.slice";
  Result<Controllers> cgControllers = loadControllers(root);
  if (cgControllers.err) fatal(cgControllers.err);
  const std::string subtreeControl = fmtControllers(cgControllers.value.names);
  cgControllers.value = Controllers{};  // the list lives until the line is formed
  say(subtreeControl);
  const Error err = propagate(root, subtreeControl);
  if (err) fatal(err);
  return 0;
}

}  // namespace

// Arguments are ignored: the tool has one fixed job.
int main() {
  if (!keepStandardFdsOpen()) return kExitFailure;
  // A report that cannot be printed must not end the job: write errors on
  // standard error are ignored, and a reader that has gone must not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit the write fails with "file too large" instead.
  ::signal(SIGXFSZ, SIG_IGN);
  // Memory runs out only where a file or a directory is huge; the big
  // allocations report it where they fail, this catches the rest.
  try {
    return run();
  } catch (const std::bad_alloc&) {
    Error err;
    err.msg = describe(ENOMEM);
    fatal(err);
  }
}
