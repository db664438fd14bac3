#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cgroup_tree.h"
#include "controllers.h"
#include "error.h"
#include "exit_status.h"
#include "output.h"
#include "panics.h"
#include "propagate.h"
#include "standard_fds.h"

namespace {

// The tool's one way of ending on failure. It allocates nothing, so that
// it can report memory running out.
[[noreturn]] void fatal(std::string_view msg, const std::vector<std::string>& hints = {}) {
  say({"panic: ", msg, "\n"});
  for (const std::string& line : hints) say(line);
  std::exit(kExitFailure);
}

// A failure of the run, with the hints made where it failed.
[[noreturn]] void fatal(const Error& err) { fatal(err.msg, err.hints); }

// Memory held back from the start and given up when an allocation first
// fails, so that the failure can still be reported where it happened.
void* reserve = nullptr;
constexpr size_t kReserve = 64 << 10;

// Called when an allocation fails: the first time, the reserve makes room to
// report the failure at its place; after that even the report may find no
// room, and the run ends with the message that needs none.
void outOfMemory() {
  if (reserve != nullptr) {
    std::free(reserve);
    reserve = nullptr;
    throw std::bad_alloc();
  }
  fatal(kNoMemory);
}

int run() {
  const std::string root(kRoot);
  Result<Controllers> cgControllers = loadRootControllers(root);
  if (cgControllers.err) fatal(cgControllers.err);
  say(cgControllers.value.subtreeControl);
  // The names stay for the hints of a failed write, in the file's text:
  // they cost no more than that text, and the line is the larger.
  const Error err = propagate(root, cgControllers.value);
  if (err) fatal(err);
  return kExitSuccess;
}

}  // namespace

// Arguments are ignored: the tool has one fixed job.
int main() {
  if (const int fd = keepStandardFdsOpen(); fd != -1) {
    const int err = errno;
    // Standard error, where it is open, takes the report: the tool has
    // opened no file of its own yet that could hold its number.
    if (fd < 2) fatal(std::string(kNoStandardFd).append(std::to_string(fd)).append(": ").append(describe(err)));
    return kExitFailure;
  }
  // A report that cannot be printed must not end the job: write errors on
  // standard error are ignored, and a reader that has gone must not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit the write fails with "file too large" instead.
  ::signal(SIGXFSZ, SIG_IGN);
  reserve = std::malloc(kReserve);
  std::set_new_handler(outOfMemory);
  // Memory runs out only where a file or a directory is huge; the big
  // allocations report it where they fail, this catches the rest.
  try {
    return run();
  } catch (const std::bad_alloc&) {
    fatal(kNoMemory);
  }
}
