#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "levels.h"
#include "mend.h"

// A look's decisions, apart from its reads and writes, which the keeper
// makes between them: which refused levels it tries again (the plan), and
// what the mend's outcomes come to (which levels are told, counted, still
// lacking, and which refused ones took the line).

// What a look is for, which decides how its mend is counted.
enum class LookKind {
  event,       // what a batch of events touched
  everywhere,  // every level: the start, the fallback's look
  safety,      // every level, while watching: a mend is a missed event
};

// What a look reads: the levels asked about, then each refused level at or
// above one of them, which is tried again first, with every level below
// it, which waits for it and takes the line in the same mend when it does.
struct LookPlan {
  std::vector<std::string> levels;
  std::vector<std::string> retried;
};

// Returns the plan for `asked`, with `refused` the levels refused now and
// `below` the levels at and below a level, as the tree has them.
LookPlan planLook(std::vector<std::string> asked, const std::vector<std::string>& refused,
                  const std::function<std::vector<std::string>(const std::string& level)>& below);

// Returns the levels of `retried` that lack nothing now: someone else's
// write took the line for them.
std::vector<std::string> takenByOthers(const std::vector<std::string>& retried, const Lack& lack);

// What a mend of `lack` came to, sorted for the keeper to tell and count.
struct LookOutcome {
  std::vector<std::string_view> written;  // took the line, lacking it unexplained
  std::vector<std::string_view> retaken;  // took it at or below a level refused before
  uint64_t writtenMask = 0;               // what `written` lacked
  uint64_t retakenMask = 0;               // what `retaken` lacked
  std::vector<size_t> stillLacking;       // of `lack`, those that lack the line after it
  std::vector<std::string_view> took;     // every level that took the line, in the mend's order
};

// Sorts the outcomes of a mend of `lack` (`mended.outcomes` beside
// `lack.levels`); `refusedBefore` are the levels whose refusal explains
// what lacks at or below them (a safety look's; none otherwise).
LookOutcome sortOutcomes(const Lack& lack, const Mended& mended, const std::vector<std::string>& refusedBefore);

// How a look's mend counts in the metrics.
struct Tally {
  bool mend = false;   // it wrote the line somewhere: one mend
  size_t levels = 0;   // the levels it wrote
  bool missed = false; // a safety look wrote what lacked with no refusal to explain it
  bool latency = false;  // events led to it: its time from the first one is observed
};

// Returns how a look of `kind` whose mend came to `out` counts.
Tally tallyOf(LookKind kind, const LookOutcome& out);
