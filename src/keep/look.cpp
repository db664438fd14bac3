/*
 * Works out which levels a look reads and what its mend comes to, from values alone. planLook adds
 * to the asked levels the refused ones worth another try; once those are read, takenByOthers picks
 * the retried levels that no longer lack anything. After the mend, sortOutcomes pairs its outcomes
 * with the lack by index, and tallyOf reduces that to what the metrics count. A LookOutcome holds
 * views, so the text behind `lack.levels` must outlive it.
 */
#include "look.h"

#include <algorithm>
#include <iterator>

#include "contains.h"

namespace {

bool atOrBelowAny(std::string_view level, const std::vector<std::string>& above) {
  return std::any_of(above.begin(), above.end(), [level](const std::string& a) { return isAtOrBelow(level, a); });
}

}  // namespace

LookPlan planLook(std::vector<std::string> asked, const std::vector<std::string>& refused,
                  const std::function<std::vector<std::string>(const std::string& level)>& below) {
  LookPlan plan;
  for (const std::string& level : refused) {
    const bool asksBelow =
        std::any_of(asked.begin(), asked.end(), [&level](const std::string& a) { return isAtOrBelow(a, level); });
    if (asksBelow) plan.retried.push_back(level);
  }
  // Moved only now, because the loop above still reads `asked`.
  plan.levels = std::move(asked);
  for (const std::string& level : plan.retried) {
    std::vector<std::string> subtree = below(level);
    // The level itself is read even when `below` no longer lists it, and goes first to keep
    // parents before children.
    if (!contains(subtree, level)) subtree.insert(subtree.begin(), level);
    // Nothing is deduplicated: asked /a/b with /a refused gives /a/b, /a, /a/b.
    plan.levels.insert(plan.levels.end(), std::make_move_iterator(subtree.begin()), std::make_move_iterator(subtree.end()));
  }
  return plan;
}

std::vector<std::string> takenByOthers(const std::vector<std::string>& retried, const Lack& lack) {
  std::vector<std::string> taken;
  for (const std::string& level : retried) {
    if (!contains(lack.levels, level)) taken.push_back(level);
  }
  return taken;
}

LookOutcome sortOutcomes(const Lack& lack, const Mended& mended, const std::vector<std::string>& refusedBefore) {
  LookOutcome out;
  for (size_t i = 0; i < mended.outcomes.size() && i < lack.levels.size(); ++i) {
    const Outcome o = mended.outcomes[i];
    // Refused, waiting and untried levels still lack the line; one that is gone has nothing left
    // to lack.
    if (o != Outcome::written && o != Outcome::gone) out.stillLacking.push_back(i);
    if (o != Outcome::written) continue;
    out.took.push_back(lack.levels[i]);
    // With /a refused before, /a and /a/b count as retaken, while /c counts as written.
    const bool wasRefused = atOrBelowAny(lack.levels[i], refusedBefore);
    (wasRefused ? out.retaken : out.written).push_back(lack.levels[i]);
    (wasRefused ? out.retakenMask : out.writtenMask) |= lack.masks[i];
  }
  return out;
}

Tally tallyOf(LookKind kind, const LookOutcome& out) {
  Tally t;
  t.levels = out.written.size() + out.retaken.size();
  t.mend = t.levels > 0;
  // Missed only where something lacked that no refusal explains.
  t.missed = kind == LookKind::safety && !out.written.empty();
  t.latency = t.mend && kind == LookKind::event;
  return t;
}
