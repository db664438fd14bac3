/*
 * Checks the decisions made around one look at the tree, on plain values and without a file
 * system. planLook turns the levels asked for and the refused ones into the levels to read. What
 * is found lacking is a Lack, which takenByOthers holds against the retried levels and
 * sortOutcomes joins with the results of the mend. tallyOf then turns the sorted outcome into what
 * is counted, depending on the kind of look. Most cases sit in tables whose first field says in a
 * failure which one it was.
 */
#include "look.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::string>;
using Views = std::vector<std::string_view>;

TEST(Look, PlanRetriesEachRefusedLevelAtOrAboveALevelAsked) {
  // The tree's levels at and below each level, as the keeper lists them.
  const auto below = [](const std::string& level) -> Paths {
    if (level == "/r/a") return {"/r/a", "/r/a/p", "/r/a/p/q"};
    if (level == "/r/b") return {"/r/b", "/r/b/x"};
    // An empty list does not drop the level from the plan: planLook still gives /r/c itself in the
    // case below.
    return {};  // gone
  };
  struct Case {
    const char* what;
    // The plan's levels are those asked for, in their order, then each retried level with what is
    // below it. Repeats stay in: with /r/a refused, asking for /r/a/p lists /r/a/p twice.
    Paths asked, refused, retried, levels;
  };
  const Case cases[] = {
      {"no refusal: the levels asked alone", {"/r/a", "/r/b"}, {}, {}, {"/r/a", "/r/b"}},
      {"a refused parent of a level asked: tried again, with all that waits below it", {"/r/a/p"}, {"/r/a"}, {"/r/a"},
       {"/r/a/p", "/r/a", "/r/a/p", "/r/a/p/q"}},
      {"a refused level asked itself", {"/r/a"}, {"/r/a"}, {"/r/a"}, {"/r/a", "/r/a", "/r/a/p", "/r/a/p/q"}},
      {"a refused level below one asked: not retried by it", {"/r"}, {"/r/a"}, {}, {"/r"}},
      {"a refused sibling, or a name that only begins the same", {"/r/ab", "/r/b/x"}, {"/r/a"}, {}, {"/r/ab", "/r/b/x"}},
      {"two refused, one of them above a level asked", {"/r/b/x"}, {"/r/a", "/r/b"}, {"/r/b"},
       {"/r/b/x", "/r/b", "/r/b/x"}},
      {"a refused level that is gone: read alone, and found gone", {"/r/c/y"}, {"/r/c"}, {"/r/c"}, {"/r/c/y", "/r/c"}},
      {"nothing asked: nothing retried", {}, {"/r/a"}, {}, {}},
  };
  for (const Case& c : cases) {
    const LookPlan plan = planLook(c.asked, c.refused, below);
    EXPECT_EQ(plan.retried, c.retried) << c.what;
    EXPECT_EQ(plan.levels, c.levels) << c.what;
  }
}

TEST(Look, ARetriedLevelThatLacksNothingWasTakenBySomeoneElse) {
  const Lack lack{.levels = {"/r/a", "/r/a/p"}, .masks = {1, 1}};
  // /r/a is in the lack, so it still needs a write. /r/b was retried and is not in it, so it holds
  // the whole line already, and not by this look's doing.
  EXPECT_EQ(takenByOthers({"/r/a", "/r/b"}, lack), Paths{"/r/b"});
  EXPECT_EQ(takenByOthers({}, lack), Paths{});
}

TEST(Look, OutcomesAreToldCountedAndKeptLackingByWhatTheyWere) {
  struct Case {
    const char* what;
    std::vector<Outcome> outcomes;
    Paths refusedBefore;
    // These views own no text, so the strings they point into must outlive them. A level goes to
    // written or to retaken, never both, and took holds the two together in the lack's order.
    Views written, retaken, took;
    // Each mask joins the bits of its own list. With /r/a and /r/a/p retaken, that is 1 | 2 = 3,
    // which leaves 4 for /r/b; the distinct bits show which level counted where.
    uint64_t writtenMask, retakenMask;
    // Indices into lack.levels, not names: {0, 1} stands for /r/a and /r/a/p.
    std::vector<size_t> stillLacking;
  };
  // Three levels: a refused one, its child, and a sibling; masks 1, 2, 4.
  const Lack lack{.levels = {"/r/a", "/r/a/p", "/r/b"}, .masks = {1, 2, 4}};
  using O = Outcome;
  const Case cases[] = {
      {"all written, no refusal before", {O::written, O::written, O::written}, {},
       {"/r/a", "/r/a/p", "/r/b"}, {}, {"/r/a", "/r/a/p", "/r/b"}, 7, 0, {}},
      {"a level refused before, and what was below it, retaken", {O::written, O::written, O::written}, {"/r/a"},
       {"/r/b"}, {"/r/a", "/r/a/p"}, {"/r/a", "/r/a/p", "/r/b"}, 4, 3, {}},
      {"refused again: its child waits, both still lacking", {O::refused, O::waiting, O::written}, {"/r/a"},
       {"/r/b"}, {}, {"/r/b"}, 4, 0, {0, 1}},
      {"gone before its turn: lacks nothing", {O::gone, O::gone, O::written}, {},
       {"/r/b"}, {}, {"/r/b"}, 4, 0, {}},
      {"a mend stopped: the rest untried, still lacking", {O::written, O::untried, O::untried}, {},
       {"/r/a"}, {}, {"/r/a"}, 1, 0, {1, 2}},
      {"a name that only begins as a refused one is no part of it", {O::written, O::written, O::written}, {"/r/a/p2"},
       {"/r/a", "/r/a/p", "/r/b"}, {}, {"/r/a", "/r/a/p", "/r/b"}, 7, 0, {}},
  };
  for (const Case& c : cases) {
    // Outcomes and lack are matched by position, so each case needs one outcome for each of the
    // three levels. The refused list can stay empty, as the sorting here rests on the outcomes and
    // on what was refused before.
    const LookOutcome out = sortOutcomes(lack, Mended{.outcomes = c.outcomes, .refused = {}}, c.refusedBefore);
    EXPECT_EQ(out.written, c.written) << c.what;
    EXPECT_EQ(out.retaken, c.retaken) << c.what;
    EXPECT_EQ(out.took, c.took) << c.what;
    EXPECT_EQ(out.writtenMask, c.writtenMask) << c.what;
    EXPECT_EQ(out.retakenMask, c.retakenMask) << c.what;
    EXPECT_EQ(out.stillLacking, c.stillLacking) << c.what;
  }
}

TEST(Look, AMendCountsAsWhatItsLookWasFor) {
  struct Case {
    const char* what;
    LookKind kind;
    // The level count adds up both lists, 1 + 1 = 2 in the last case, but missed depends on
    // written alone: a retaken level was already known to lack the line, so finding it means no
    // event was lost.
    Views written, retaken;
    Tally tally;
  };
  using K = LookKind;
  const Case cases[] = {
      {"nothing written: no mend", K::event, {}, {}, {}},
      {"an event's mend: its latency observed", K::event, {"/r/a"}, {}, {.mend = true, .levels = 1, .missed = false, .latency = true}},
      {"the start's", K::everywhere, {"/r", "/r/a"}, {}, {.mend = true, .levels = 2, .missed = false, .latency = false}},
      {"a safety look's: a missed event", K::safety, {"/r/a"}, {}, {.mend = true, .levels = 1, .missed = true, .latency = false}},
      {"a safety look that retook a refused level alone: none missed", K::safety, {}, {"/r/a", "/r/a/p"},
       {.mend = true, .levels = 2, .missed = false, .latency = false}},
      {"both at one safety look: missed", K::safety, {"/r/b"}, {"/r/a"}, {.mend = true, .levels = 2, .missed = true, .latency = false}},
  };
  for (const Case& c : cases) {
    LookOutcome out;
    out.written = c.written;
    out.retaken = c.retaken;
    // Compared field by field, so that a failure shows which one differs.
    const Tally t = tallyOf(c.kind, out);
    EXPECT_EQ(t.mend, c.tally.mend) << c.what;
    EXPECT_EQ(t.levels, c.tally.levels) << c.what;
    EXPECT_EQ(t.missed, c.tally.missed) << c.what;
    EXPECT_EQ(t.latency, c.tally.latency) << c.what;
  }
}

}  // namespace
