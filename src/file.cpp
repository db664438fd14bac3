#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fd.h"
#include "output.h"

Result<std::string> readFile(const std::string& path) {
  Result<std::string> res;
  // Non-blocking, so that a FIFO in the file's place cannot hang the run.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    res.err = sysError("open", path, errno);
    return res;
  }
  // The reported size is only a first guess (kernel files report 0 or 4096):
  // the read goes on until end of file.
  std::string& buf = res.value;
  size_t used = 0;
  struct stat st;
  const bool sized = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  buf.resize(sized ? static_cast<size_t>(st.st_size) + 1 : 4096);
  for (;;) {
    if (used == buf.size()) buf.resize(buf.size() * 2);
    const ssize_t n = ::read(fd.get(), buf.data() + used, buf.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      res.err = sysError("read", path, errno);
      res.value.clear();
      return res;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  buf.resize(used);
  return res;
}

Error writeFile(int dirFd, const char* name, std::string_view path, std::string_view bytes) {
  // O_NONBLOCK: a FIFO with no reader fails at once instead of hanging.
  Fd fd(::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  if (!fd.valid()) return sysError("open", path, errno);
  Error err;
  if (writeAll(fd.get(), bytes) != 0) err = sysError("write", path, errno);
  // Closed after a failed write too; the write's failure is the one to report.
  if (fd.close() != 0 && !err) err = sysError("close", path, errno);
  return err;
}
