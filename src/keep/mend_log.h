#pragma once

// The words of the keeper's mend lines: what a settled run of mends
// wrote, why, and how long it took, with the time passed in.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cause.h"
#include "controllers.h"
#include "log.h"
#include "mend.h"

// A mend is told once the tree has stayed whole this long: what one burst
// takes away again after a mend is mended at once and told with it. Pods
// that keep coming give a line every kMaxEpisodeMs.
inline constexpr long kSettleMs = 1000;
inline constexpr long kMaxEpisodeMs = 10000;

// The log lines of mends, with the time (monotonic milliseconds) passed in:
// mends that follow each other within kSettleMs make one line.
class MendLog {
 public:
  // Notes a mend of `levels`, which lacked `names`, after `cause` at `now`;
  // `line` orders the names.
  void record(const std::vector<std::string_view>& levels, const std::vector<std::string>& names, const Cause& cause,
              const Names& line, long now);
  // Returns when the line noted is due, or none.
  std::optional<long> due() const;
  // Returns the line noted (no words for none) and forgets it.
  Entry take();

 private:
  struct Episode {
    std::unordered_set<size_t> levels;  // each level's key: counted once, at no copy of its path
    std::vector<std::string> names;
    Cause cause;
    int mends = 0;
    long end = 0;    // when it is told however the mends go on
    long flush = 0;  // when it is told unless another mend comes
  };
  std::optional<Episode> pending_;
};

// Returns the words of a mend of `levels` levels lacking `names` after `cause`.
std::string mendText(size_t levels, const std::vector<std::string>& names, const Cause& cause);

// Returns the line that says the kernel refused `refusal`'s level: the
// tool's report of it and its hints, as one line.
Entry refusalEntry(const Refusal& refusal);

// Returns the line that says the root's controllers cannot be read: `err`,
// with its hints.
Entry unreadableEntry(std::string_view root, const Error& err);

// Returns the line that says a refused level took the line at last.
Entry wholeAgainEntry(std::string_view level);
