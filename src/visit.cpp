#include "visit.h"

#include <string>

#include "file.h"
#include "hints.h"
#include "output.h"
#include "path.h"

Visit visitEntry(std::string_view path, const EntryInfo& info, std::string_view subtreeControl) {
  if (info.isDir) {
    return path.ends_with(".scope") ? Visit{Visit::skipDir, {}} : Visit{};
  }
  if (info.name != "cgroup.subtree_control") return Visit{};
  std::string line(path);
  line += '\n';
  say(line);
  Error err = writeFile(info.dirFd, info.atName, path, subtreeControl);
  if (!err) return Visit{};
  // The cgroup is looked at now, through the descriptor the walk still holds:
  // later, or by its path, it may be another cgroup or none.
  err.hints = writeHints(info.dirFd, std::string(dirName(path)), err.errnum, subtreeControl);
  return Visit{Visit::stop, std::move(err)};
}

Error propagate(const std::string& root, std::string_view subtreeControl) {
  return walk(root, [subtreeControl](std::string_view path, const EntryInfo& info) {
    return visitEntry(path, info, subtreeControl);
  });
}
