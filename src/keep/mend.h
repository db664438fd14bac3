#pragma once

#include <functional>
#include <string>
#include <vector>

#include "controllers.h"
#include "error.h"

// A level that the kernel refused the line at, with the tool's report of
// the failure and its hints.
struct Refusal {
  std::string level;
  Error err;
  // Its parent no longer enables part of the line: someone took it from
  // the parent after the parent was mended, and the parent's own event
  // leads to a mend of both. Not the kernel's refusal of the level itself.
  bool parentLost = false;
};

// What became of a level in a mend.
enum class Outcome {
  written,  // it took the line
  refused,  // the kernel refused it: its Refusal says why
  waiting,  // below a refused level, not tried: its refusal decides it
  gone,     // removed before its turn
  untried,  // the mend stopped before its turn
};

// What one mend came to: an outcome beside each level, and the refusals.
struct Mended {
  std::vector<Outcome> outcomes;
  std::vector<Refusal> refused;
};

// Writes the enable line of `cgControllers` (what `root` is offered) into
// the "cgroup.subtree_control" of each of `levels`, which are in walk
// order (parents first), by the tool's own rules. A level removed
// meanwhile is passed over; a refused one is reported, and the levels
// below it wait. `tookIt`, if set, is called with each level that took the
// line, at once, and returns whether to go on.
Mended mendLevels(const std::string& root, const std::vector<std::string>& levels, const Controllers& cgControllers,
                  const std::function<bool(const std::string& level)>& tookIt = {});
