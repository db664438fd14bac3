#include "self_copy.h"

#include <fcntl.h>

#include <cerrno>

#include "fd.h"
#include "file.h"
#include "published_file.h"

namespace {
constexpr const char* kSelf = "/proc/self/exe";
}  // namespace

Error copySelf(const std::string& dir) {
  // The program as it runs, whatever its path: a link to follow.
  const Fd exe(::open(kSelf, O_RDONLY | O_CLOEXEC));
  if (!exe.valid()) return sysError(Op::open, kSelf, errno);
  Result<std::string> self = readOpenFile(exe.get(), kSelf);
  if (self.err) return self.err;
  PublishedFile copy(std::string(kSelfCopyName), 0755);
  if (Error err = copy.open(dir)) return err;
  return copy.publish(std::move(self.value), true);
}
