#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "controllers.h"
#include "hints.h"
#include "output.h"
#include "visit.h"

namespace {

constexpr int kExitFailure = 2;

// Makes sure descriptors 0, 1 and 2 are open, so that no file the tool opens
// can take one of their numbers and receive a report line. Directory "/" is a
// last resort where /dev/null is missing: writes to it fail harmlessly.
bool keepStandardFdsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = ::open("/dev/null", O_RDWR);
    if (got < 0) got = ::open("/", O_RDONLY | O_DIRECTORY);
    if (got != fd) return false;
  }
  return true;
}

// The tool's one way of ending on failure.
[[noreturn]] void fatal(const Error& err, std::string_view subtreeControl) {
  say("panic: " + err.msg + "\n");
  for (const std::string& line : hintsFor(err, subtreeControl)) say(line);
  std::exit(kExitFailure);
}

}  // namespace

// Arguments are ignored: the tool has one fixed job.
int main() {
  if (!keepStandardFdsOpen()) return kExitFailure;
  // A report that cannot be printed must not end the job: write errors on
  // standard error are ignored, and a reader that has gone must not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string root = "/sys/fs/cgroup/kubepods.slice";
  const Result<std::vector<std::string>> cgControllers = loadControllers(root);
  if (cgControllers.err) fatal(cgControllers.err, "");
  const std::string subtreeControl = fmtControllers(cgControllers.value);
  say(subtreeControl);
  const Error err = propagate(root, subtreeControl);
  if (err) fatal(err, subtreeControl);
  return 0;
}
