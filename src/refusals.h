#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "levels.h"

// The levels that the kernel refuses the line at now. Each is said once
// when refused and once when it takes the line again; meanwhile it is
// tried again on its next event and at each safety look.
class Refusals {
 public:
  // Notes `level` refused; returns whether that is news.
  bool refused(const std::string& level) {
    if (has(level)) return false;
    levels_.push_back(level);
    return true;
  }
  // Notes that `level` took the line; returns whether it had been refused.
  bool took(std::string_view level) { return forgetIf([level](const std::string& l) { return l == level; }); }
  // Forgets `path`, a cgroup that was removed, and whatever was below it.
  void removed(std::string_view path) {
    forgetIf([path](const std::string& l) { return isAtOrBelow(l, path); });
  }
  bool has(std::string_view level) const { return std::find(levels_.begin(), levels_.end(), level) != levels_.end(); }
  const std::vector<std::string>& levels() const { return levels_; }

 private:
  template <class Pred>
  bool forgetIf(Pred pred) {
    const auto from = std::remove_if(levels_.begin(), levels_.end(), pred);
    const bool any = from != levels_.end();
    levels_.erase(from, levels_.end());
    return any;
  }
  std::vector<std::string> levels_;
};
