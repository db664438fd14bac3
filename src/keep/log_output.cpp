#include "log_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

LogOutput logOutputFor(int fd) {
  LogOutput out;
  out.fd = fd;
  struct stat st;
  // A file never blocks; one that cannot be asked is tried as it is.
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return out;
  if (S_ISSOCK(st.st_mode)) {
    out.send = Send::socket;
    return out;
  }
  // A FIFO, a pipe or a terminal opened again is a description of its own,
  // whose flags no one else sees.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  out.own = Fd(::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (out.own.valid()) {
    out.fd = out.own.get();
  } else {
    out.send = Send::pollFirst;
  }
  return out;
}
