#include "visit.h"

#include <string>

#include "file.h"
#include "output.h"

Visit visitEntry(std::string_view path, const EntryInfo* info, const Error& /*err*/,
                 std::string_view subtreeControl) {
  // An entry that could not be examined has vanished from a live tree, or
  // is one the walk cannot look at: neither can be a file to write.
  if (info == nullptr) return Visit{};
  if (info->isDir) {
    return path.ends_with(".scope") ? Visit{Visit::skipDir, {}} : Visit{};
  }
  if (info->name != "cgroup.subtree_control") return Visit{};
  std::string line(path);
  line += '\n';
  say(line);
  Error err = writeFile(info->dirFd, info->atName, path, subtreeControl);
  if (err) return Visit{Visit::stop, std::move(err)};
  return Visit{};
}

Error propagate(const std::string& root, std::string_view subtreeControl) {
  return walk(root, [subtreeControl](std::string_view path, const EntryInfo* info, const Error& err) {
    return visitEntry(path, info, err, subtreeControl);
  });
}
