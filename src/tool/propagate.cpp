#include "propagate.h"

#include <vector>

#include "cgroup_tree.h"
#include "hints.h"
#include "output.h"

namespace {

// The walk's visitor. Besides the controllers it keeps one fact the hints need and
// no path tells: which directories of the walk's chain had their own file
// written in this run, the root first.
class Propagator {
 public:
  Propagator(std::string_view root, const Controllers& cgControllers) : root_(root), cgControllers_(cgControllers) {}

  Visit visitEntry(std::string_view path, const EntryInfo& info) {
    if (info.isDir) {
      if (isScopeName(path)) return Visit{.kind = Visit::skipDir, .err = {}};
      // The directory the walk enters next sits at this depth of its chain.
      written_.resize(info.held.depth());
      written_.push_back(false);
      return Visit{};
    }
    if (info.name != kSubtreeControlFile) return Visit{};
    say({path, "\n"});
    const size_t depth = info.held.depth();  // the cgroup's own directory is the last held
    Error err = writeControl(root_,
                             ControlFile{.path = path, .dirFd = info.dirFd, .atName = info.atName, .held = info.held,
                                         .parentWritten = depth > 1 && written_[depth - 2]},
                             cgControllers_);
    if (!err) {
      written_[depth - 1] = true;
      return Visit{};
    }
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

Error propagate(const std::string& root, const Controllers& cgControllers) {
  Propagator job(root, cgControllers);
  const Visitor visitor{[&job](std::string_view path, const EntryInfo& info) { return job.visitEntry(path, info); },
                        [&job](std::string_view path, const EntryInfo& info, Error err) {
                          return job.failed(path, info, std::move(err));
                        }};
  return walk(root, visitor);
}
