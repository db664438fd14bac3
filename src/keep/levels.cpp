/*
 * Finds the cgroups under a root, reads which controllers each one hands down, and condenses what
 * is absent into one 64-bit mask per path. lackOf takes each file's text through missingNames and
 * maskOf; namesOf turns a mask back into names. A bit stands for a position in the line, so a mask
 * means something only beside the line it was made from. LackingLevels keeps such masks between
 * reads, keyed by path.
 */
#include "levels.h"

#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <cerrno>

#include "cgroup_tree.h"
#include "contains.h"
#include "file.h"
#include "path.h"
#include "probes.h"
#include "walk.h"

Result<std::vector<std::string>> listLevels(const std::string& root) {
  Result<std::vector<std::string>> res;
  Visitor visitor;
  visitor.visit = [&](std::string_view path, const EntryInfo& info) {
    if (!info.isDir) return Visit{};
    // The root is listed even if its own name is a scope's; any other scope is skipped with its
    // whole subtree.
    if (!info.isRoot && isScopeName(info.name)) return Visit{.kind = Visit::skipDir, .err = {}};
    res.value.emplace_back(path);
    return Visit{};
  };
  res.err = walk(root, visitor);
  return res;
}

bool walkOrder(std::string_view a, std::string_view b) {
  // A "/" ends a name, so it sorts below every byte of one.
  const size_t n = std::min(a.size(), b.size());
  // Plain byte order would put "a-b" before "a/b", since '-' is 0x2d and '/' is 0x2f, and so part
  // "a" from its child. Here the order is "a", "a/b", "a-b".
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

void sortLevels(std::vector<std::string>& paths) {
  std::sort(paths.begin(), paths.end(), walkOrder);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

bool isAtOrBelow(std::string_view path, std::string_view dir) {
  // The byte after the prefix decides: "/a/bc" starts with "/a/b" but is not below it. `dir` has
  // to come without a trailing slash.
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

std::vector<std::string> missingNames(std::string_view control, const Names& line) {
  std::vector<std::string_view> held;
  for (std::string_view name : splitNames(trimSpace(control))) {
    if (name.starts_with('+')) name.remove_prefix(1);
    if (!name.empty()) held.push_back(name);
  }
  std::vector<std::string> missing;
  for (std::string_view name : line) {
    // An empty name is no controller to keep: the kernel takes none.
    if (!name.empty() && !contains(held, name)) addName(missing, name);
  }
  return missing;
}

void addName(std::vector<std::string>& names, std::string_view name) {
  if (!contains(names, name)) names.emplace_back(name);
}

void inLineOrder(std::vector<std::string>& names, const Names& line) {
  std::vector<std::string> ordered;
  for (std::string_view name : line) {
    if (contains(names, name)) addName(ordered, name);
  }
  names = std::move(ordered);
}

std::vector<std::string> namesOf(uint64_t mask, const Names& line) {
  std::vector<std::string> names;
  size_t i = 0;
  for (std::string_view name : line) {
    // `i` advances for empty names too, to stay in step with maskOf: in a line of "cpu", "", "io",
    // the mask 4 gives "io".
    if ((mask & nameBit(i++)) != 0 && !name.empty()) addName(names, name);
  }
  return names;
}

namespace {

// Returns the bits of the names of `line` that `missing` holds.
uint64_t maskOf(const std::vector<std::string>& missing, const Names& line) {
  uint64_t mask = 0;
  size_t i = 0;
  for (std::string_view name : line) {
    if (contains(missing, name)) mask |= nameBit(i);
    ++i;
  }
  return mask;
}

}  // namespace

Lack lackOf(std::vector<std::string> levels, const Names& line) {
  sortLevels(levels);
  Lack lack;
  for (std::string& level : levels) {
    Result<std::string> file;
    // PATH_MAX counts the closing null, hence the strict comparison after adding one for the
    // slash. A longer path goes through a descriptor of the directory, and the file is then opened
    // by its bare name.
    if (level.size() + kSubtreeControlFile.size() + 1 < PATH_MAX) {
      file = readFileAt(AT_FDCWD, joinPath(level, kSubtreeControlFile).c_str(), level, kMaxListFileSize);
    } else if (Result<Fd> dir = openDir(level); dir.err) {
      file.err = std::move(dir.err);
    } else {
      file = readFileAt(dir.value.get(), std::string(kSubtreeControlFile).c_str(), level, kMaxListFileSize);
    }
    if (file.err && (file.err.errnum == ENOENT || file.err.errnum == ENOTDIR)) continue;
    const std::vector<std::string> missing = missingNames(file.err ? std::string_view() : file.value, line);
    if (missing.empty()) continue;
    lack.levels.push_back(std::move(level));
    lack.masks.push_back(maskOf(missing, line));
  }
  return lack;
}

void LackingLevels::removed(std::string_view path) {
  levels_.erase(std::string(path));
  // Below `path` is the range of paths that begin with it and a "/".
  const std::string below = std::string(path) + "/";
  // The slash matters: "/a-b" sorts between "/a" and "/a/b" in the map, so a scan from "/a" for
  // children would stop there too early.
  auto it = levels_.lower_bound(below);
  while (it != levels_.end() && it->first.starts_with(below)) it = levels_.erase(it);
}

Lack LackingLevels::lack() const {
  // The map is in plain byte order, hence this second sort; the views point at its keys, so paths
  // are copied only into the result.
  std::vector<std::pair<std::string_view, uint64_t>> sorted(levels_.begin(), levels_.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return walkOrder(a.first, b.first); });
  Lack lack;
  for (const auto& [level, mask] : sorted) {
    lack.levels.emplace_back(level);
    lack.masks.push_back(mask);
  }
  return lack;
}
