#include "look.h"

#include <algorithm>

#include "contains.h"

namespace {

bool atOrBelowAny(std::string_view level, const std::vector<std::string>& above) {
  return std::any_of(above.begin(), above.end(), [level](const std::string& a) { return isAtOrBelow(level, a); });
}

}  // namespace

LookPlan planLook(std::vector<std::string> asked, const std::vector<std::string>& refused) {
  LookPlan plan;
  for (const std::string& level : refused) {
    const bool below = std::any_of(asked.begin(), asked.end(), [&level](const std::string& a) { return isAtOrBelow(a, level); });
    if (below) plan.retried.push_back(level);
  }
  plan.levels = std::move(asked);
  plan.levels.insert(plan.levels.end(), plan.retried.begin(), plan.retried.end());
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
    if (o != Outcome::written && o != Outcome::gone) out.stillLacking.push_back(i);
    if (o != Outcome::written) continue;
    out.took.push_back(lack.levels[i]);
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
