/*
 * Fills closed descriptors from 0 upwards, so that each open lands on the number being checked.
 */
#include "standard_fds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace {

int openNull() {
  const int fd = ::open("/dev/null", O_RDWR | O_NOFOLLOW);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) return fd;
  if (fd >= 0) ::close(fd);
  return ::open("/", O_RDONLY | O_DIRECTORY);
}

}  // namespace

int keepStandardFdsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is handed out, and all below `fd` are already open.
    if (openNull() != fd) return fd;
  }
  return -1;
}
