#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "fd.h"
#include "output.h"

namespace {

// Reads `fd` until end of file into `buf`, at most `limit` bytes; returns 0
// or the errno of the failure.
int readToEnd(int fd, std::string& buf, size_t limit) {
  // The reported size is only a first guess (kernel files report 0 or 4096):
  // the read goes on until end of file. One byte more than the most we take
  // tells a file of exactly that size from a longer one.
  struct stat st;
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  const size_t guess = sized ? std::min(static_cast<size_t>(st.st_size), limit) + 1 : std::min<size_t>(4096, limit + 1);
  size_t used = 0;
  try {
    buf.resize(guess);
    for (;;) {
      if (used == buf.size()) {
        if (used > limit) return EFBIG;
        buf.resize(std::min(buf.size() * 2, limit + 1));
      }
      const ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  buf.resize(used);
  return 0;
}

}  // namespace

Result<std::string> readOpenFile(int fd, std::string_view path, size_t limit) {
  Result<std::string> res;
  if (const int errnum = readToEnd(fd, res.value, limit)) {
    res.value = std::string();
    res.err = sysError(Op::read, path, errnum);
  }
  return res;
}

Result<std::string> readFileAt(int dirFd, const char* name, std::string_view path, size_t limit) {
  Result<std::string> res;
  // Non-blocking, so that a FIFO in the file's place cannot hang the run;
  // a real cgroup file is never a symbolic link.
  Fd fd(::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    res.err = sysError(Op::open, path, errno);
    return res;
  }
  return readOpenFile(fd.get(), path, limit);
}

Result<std::string> readFile(const std::string& path) { return readFileAt(AT_FDCWD, path.c_str(), path); }

Error writeFile(int dirFd, const char* name, std::string_view path, std::string_view bytes) {
  // O_NONBLOCK: a FIFO with no reader fails at once instead of hanging.
  Fd fd(::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  if (!fd.valid()) return sysError(Op::open, path, errno);
  const int written = writeAll(fd.get(), bytes);
  // Closed after a failed write too; the write's failure is the one to report.
  const int closed = fd.close();
  if (written) return sysError(Op::write, path, written);
  if (closed) return sysError(Op::close, path, closed);
  return Error{};
}
