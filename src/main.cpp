#include <cstdlib>
#include <string>

#include "controllers.h"
#include "hints.h"
#include "output.h"
#include "visit.h"

namespace {

constexpr int kExitFailure = 2;

// The tool's one way of ending on failure.
[[noreturn]] void fatal(const Error& err, std::string_view subtreeControl) {
  say("panic: " + err.msg + "\n");
  for (const std::string& line : hintsFor(err, subtreeControl)) say(line);
  std::exit(kExitFailure);
}

}  // namespace

// Arguments are ignored: the tool has one fixed job.
int main() {
  const std::string root = "/sys/fs/cgroup/kubepods.slice";
  const Result<std::vector<std::string>> cgControllers = loadControllers(root);
  if (cgControllers.err) fatal(cgControllers.err, "");
  const std::string subtreeControl = fmtControllers(cgControllers.value);
  say(subtreeControl);
  const Error err = propagate(root, subtreeControl);
  if (err) fatal(err, subtreeControl);
  return 0;
}
