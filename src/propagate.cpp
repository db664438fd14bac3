#include "propagate.h"

#include "file.h"
#include "hints.h"
#include "output.h"
#include "path.h"

Visit visitEntry(std::string_view path, const EntryInfo& info, std::string_view subtreeControl,
                 const Names& cgControllers) {
  if (info.isDir) {
    return path.ends_with(".scope") ? Visit{Visit::skipDir, {}} : Visit{};
  }
  if (info.name != "cgroup.subtree_control") return Visit{};
  say({path, "\n"});
  Error err = writeFile(info.dirFd, info.atName, path, subtreeControl);
  if (!err) return Visit{};
  // The cgroup is looked at now, through the descriptors the walk still
  // holds: later, or by its path, it may be another cgroup or none.
  err.hints = hintsFor(Failure{Step::write, dirName(path), info.dirFds, subtreeControl, &cgControllers}, err);
  return Visit{Visit::stop, std::move(err)};
}

Error failedEntry(std::string_view path, const EntryInfo& info, Error err) {
  err.hints = hintsFor(Failure{info.isRoot ? Step::root : Step::below, path, info.dirFds, {}, nullptr}, err);
  return err;
}

Error propagate(const std::string& root, std::string_view subtreeControl, const Names& cgControllers) {
  const Visitor visitor{[subtreeControl, &cgControllers](std::string_view path, const EntryInfo& info) {
                          return visitEntry(path, info, subtreeControl, cgControllers);
                        },
                        failedEntry};
  return walk(root, visitor);
}
