#pragma once

// The keeper's levels: their walk order, what each lacks of the line (reads
// only), and those known to lack it between looks.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "controllers.h"
#include "error.h"
#include "fd.h"
#include "walk.h"

// The cgroups ("levels") at and below a root outside ".scope" directories,
// and what they lack of the line: the keeper's reads.

// Returns the paths of the levels at and below `root`, in the order the
// tool's walk reaches them (parents first), reading only.
Result<std::vector<std::string>> listLevels(const std::string& root);

// Returns whether `a` comes before `b` in the walk's order: depth first,
// names in unsigned byte order, so a parent before its children.
bool walkOrder(std::string_view a, std::string_view b);

// Sorts `paths` in walk order and drops repeats.
void sortLevels(std::vector<std::string>& paths);

// Returns the key of `level` in a set of levels: its path's hash, which
// costs no copy of the path.
inline size_t levelKey(std::string_view level) { return std::hash<std::string_view>()(level); }

// Returns whether `path` is `dir` or lies below it.
bool isAtOrBelow(std::string_view path, std::string_view dir);

// Returns the names of `line` that the text of a "cgroup.subtree_control"
// does not list, in the line's order. The kernel lists the names bare; a
// plain file holds the line last written to it, with its plus signs.
std::vector<std::string> missingNames(std::string_view control, const Names& line);

// Appends `name` to `names` unless it is there already.
void addName(std::vector<std::string>& names, std::string_view name);

// Puts `names` in the order of `line`.
void inLineOrder(std::vector<std::string>& names, const Names& line);

// What some levels lack of the line: which levels, in walk order, and for
// each, a bit per name of the line that it lacks (bits per level, not a
// list: a node has tens of thousands of them). A line of more than 64
// names, which no kernel offers, shares the last bit among the rest.
struct Lack {
  std::vector<std::string> levels;
  std::vector<uint64_t> masks;  // beside `levels`

  explicit operator bool() const { return !levels.empty(); }
};

// Returns the bit of the `i`-th name of a line.
constexpr uint64_t nameBit(size_t i) { return uint64_t{1} << (i < 63 ? i : 63); }

// Returns the names of `line` that `mask` holds, in the line's order, each once.
std::vector<std::string> namesOf(uint64_t mask, const Names& line);

// Returns what `levels` (in any order) lack of `line`, reading each one's
// "cgroup.subtree_control". A level that is gone lacks nothing; one whose
// file cannot be read otherwise lacks the whole line, so that the mend
// tries it and reports why.
Lack lackOf(std::vector<std::string> levels, const Names& line);

// The levels that lacked part of the line when last read and have not
// taken it since (refused, waiting for a refused level or a parent, not
// tried yet): what the keeper counts as lacking between its looks.
class LackingLevels {
 public:
  // Notes that `level` lacks the names of `mask` (bits of the line's names).
  void lacks(std::string level, uint64_t mask) { levels_[std::move(level)] = mask; }
  void whole(const std::string& level) { levels_.erase(level); }
  // Forgets `path`, a cgroup that was removed, and whatever was below it.
  void removed(std::string_view path);
  void clear() { levels_.clear(); }
  size_t size() const { return levels_.size(); }
  // What they lack, in walk order.
  Lack lack() const;

 private:
  std::map<std::string, uint64_t, std::less<>> levels_;
};
