#include "output.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

// Writes `n` buffers of `iov` whole; returns how many bytes went, and sets
// errno when that is not all of them.
size_t writeVector(int fd, iovec* iov, int n, WhenFull whenFull) {
  size_t done = 0;
  int pollFailures = 0;
  while (n > 0) {
    if (iov->iov_len == 0) {
      ++iov, --n;
      continue;
    }
    const ssize_t w = n == 1 ? ::write(fd, iov->iov_base, iov->iov_len) : ::writev(fd, iov, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN && whenFull == WhenFull::wait) {
      pollfd p{fd, POLLOUT, 0};
      // A poll that was interrupted or short of memory is tried again; a
      // reader that never comes back leaves the tool waiting, as a blocking
      // descriptor would.
      if (::poll(&p, 1, -1) < 0 && errno != EINTR && (errno != ENOMEM || ++pollFailures > 1000)) return done;
      continue;
    }
    if (w < 0) return done;
    // Retrying a write that takes nothing would spin for ever.
    if (w == 0) {
      errno = EIO;
      return done;
    }
    done += static_cast<size_t>(w);
    for (size_t left = static_cast<size_t>(w); left > 0;) {
      const size_t take = left < iov->iov_len ? left : iov->iov_len;
      iov->iov_base = static_cast<char*>(iov->iov_base) + take;
      iov->iov_len -= take;
      left -= take;
      if (iov->iov_len == 0) ++iov, --n;
    }
  }
  return done;
}

bool cutLine = false;  // the last line on standard error was not written whole

}  // namespace

int writeAll(int fd, std::string_view bytes, WhenFull whenFull) {
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  return writeVector(fd, &iov, 1, whenFull) == bytes.size() ? 0 : errno;
}

void say(std::initializer_list<std::string_view> pieces) {
  constexpr size_t kMaxPieces = 8;
  iovec iov[kMaxPieces + 1];
  int n = 0;
  size_t total = 0;
  if (cutLine) iov[n++] = {const_cast<char*>("\n"), 1};
  for (std::string_view p : pieces) {
    if (n == static_cast<int>(kMaxPieces) + 1) break;  // callers pass a few
    iov[n++] = {const_cast<char*>(p.data()), p.size()};
  }
  for (int i = 0; i < n; ++i) total += iov[i].iov_len;
  // Standard error may be a non-blocking pipe that someone else opened: wait
  // for its reader rather than lose the report. A report that cannot be
  // printed at all (a full device, a reader gone) must not stop the job.
  const size_t done = writeVector(STDERR_FILENO, iov, n, WhenFull::wait);
  const size_t lead = cutLine ? 1 : 0;  // the line feed that ends the cut line
  if (done == total || done == lead) {
    cutLine = false;
  } else if (done > lead) {
    cutLine = true;
  }
}
