#include "propagate.h"

#include <vector>

#include "file.h"
#include "hints.h"
#include "output.h"
#include "path.h"
#include "walk.h"

namespace {

// The walk's visitor. Besides the controllers it keeps one fact the hints need and
// no path tells: which directories of the walk's chain had their own file
// written in this run, the root first.
class Propagator {
 public:
  Propagator(std::string_view root, const Controllers& cgControllers) : root_(root), cgControllers_(cgControllers) {}

  Visit visitEntry(std::string_view path, const EntryInfo& info) {
    if (info.isDir) {
      if (path.ends_with(".scope")) return Visit{.kind = Visit::skipDir, .err = {}};
      // The directory the walk enters next sits at this depth of its chain.
      written_.resize(info.held.depth());
      written_.push_back(false);
      return Visit{};
    }
    if (info.name != "cgroup.subtree_control") return Visit{};
    say({path, "\n"});
    Error err = writeFile(info.dirFd, info.atName, path, cgControllers_.subtreeControl);
    const size_t depth = info.held.depth();  // the cgroup's own directory is the last held
    if (!err) {
      written_[depth - 1] = true;
      return Visit{};
    }
    // The cgroup is looked at now, through the descriptors the walk still
    // holds: later, or by its path, it may be another cgroup or none.
    err.hints = hintsFor(Failure{.step = Step::write,
                                 .dir = dirName(path),
                                 .path = path,
                                 .root = root_,
                                 .atRoot = depth == 1,
                                 .parentWritten = depth > 1 && written_[depth - 2],
                                 .held = info.held,
                                 .controllers = &cgControllers_},
                         err);
    return Visit{.kind = Visit::stop, .err = std::move(err)};
  }

  Error failed(std::string_view path, const EntryInfo& info, Error err) const {
    err.hints =
        hintsFor(Failure{.step = Step::dir, .dir = path, .path = path, .root = root_, .atRoot = info.isRoot,
                         .held = info.held},
                 err);
    return err;
  }

 private:
  std::string_view root_;
  const Controllers& cgControllers_;
  std::vector<bool> written_;
};

}  // namespace

Result<Controllers> loadRootControllers(const std::string& root) {
  Result<Controllers> res = loadControllers(root);
  if (res.err) {
    const std::string file = joinPath(root, "cgroup.controllers");  // as loadControllers names it
    res.err.hints = hintsFor(Failure{.step = Step::controllers, .dir = root, .path = file, .root = root}, res.err);
  }
  return res;
}

Error propagate(const std::string& root, const Controllers& cgControllers) {
  Propagator job(root, cgControllers);
  const Visitor visitor{[&job](std::string_view path, const EntryInfo& info) { return job.visitEntry(path, info); },
                        [&job](std::string_view path, const EntryInfo& info, Error err) {
                          return job.failed(path, info, std::move(err));
                        }};
  return walk(root, visitor);
}
