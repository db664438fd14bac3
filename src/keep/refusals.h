#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "levels.h"

// The levels that took no line at their last try, which the levels below
// them wait for. Each is tried again on its next event (or one below it)
// and at each safety look. One that the kernel refuses is said once when
// refused and once when it takes the line again; one whose parent had lost
// part of the line waits quietly for the parent's mend.
class Refusals {
 public:
  // What became of a level that took the line.
  enum class Took { notRefused, quietly, said };

  // Notes `level` refused (`quiet`: its parent lost the line); returns
  // whether that is news to say.
  bool refused(const std::string& level, bool quiet = false) {
    const auto it = find(level);
    if (it == levels_.end()) {
      levels_.push_back(Level{level, !quiet});
      return !quiet;
    }
    if (quiet || it->said) return false;
    it->said = true;
    return true;
  }
  // Notes that `level` took the line, and says whether it had been refused.
  Took took(std::string_view level) {
    const auto it = find(level);
    if (it == levels_.end()) return Took::notRefused;
    const bool said = it->said;
    levels_.erase(it);
    return said ? Took::said : Took::quietly;
  }
  // Forgets `path`, a cgroup that was removed, and whatever was below it.
  void removed(std::string_view path) {
    std::erase_if(levels_, [path](const Level& l) { return isAtOrBelow(l.path, path); });
  }
  bool has(std::string_view level) const { return find(level) != levels_.end(); }
  // Every level that waits, said or not.
  std::vector<std::string> levels() const {
    std::vector<std::string> paths;
    for (const Level& l : levels_) paths.push_back(l.path);
    return paths;
  }
  // How many the kernel refuses, as said.
  size_t said() const { return static_cast<size_t>(std::count_if(levels_.begin(), levels_.end(), [](const Level& l) { return l.said; })); }

 private:
  struct Level {
    std::string path;
    bool said;
  };
  std::vector<Level>::iterator find(std::string_view level) {
    return std::find_if(levels_.begin(), levels_.end(), [level](const Level& l) { return l.path == level; });
  }
  std::vector<Level>::const_iterator find(std::string_view level) const {
    return std::find_if(levels_.begin(), levels_.end(), [level](const Level& l) { return l.path == level; });
  }
  std::vector<Level> levels_;
};
