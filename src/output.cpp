#include "output.h"

#include <unistd.h>

#include <cerrno>

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void say(std::string_view line) {
  // A report that cannot be printed (a full device, a reader gone) must not
  // stop the job itself.
  (void)writeAll(STDERR_FILENO, line);
}
