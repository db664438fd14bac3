#include "output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

int writeAll(int fd, std::string_view bytes, WhenFull whenFull) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && whenFull == WhenFull::wait) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
      continue;
    }
    if (n < 0) return -1;
    // Retrying a write that takes nothing would spin for ever.
    if (n == 0) {
      errno = EIO;
      return -1;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void say(std::string_view line) {
  // Standard error may be a non-blocking pipe that someone else opened: wait
  // for its reader rather than lose the report. A report that cannot be
  // printed at all (a full device, a reader gone) must not stop the job.
  (void)writeAll(STDERR_FILENO, line, WhenFull::wait);
}
