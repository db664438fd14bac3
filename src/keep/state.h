#pragma once

#include <string>
#include <string_view>

#include "check.h"
#include "error.h"

// What the keeper last knew, as it publishes it for its probes: when it last
// looked (at every level, or at what a batch of events touched), how often
// it looks at every level, and its verdict on the levels then.
struct KeeperState {
  long looked = 0;  // seconds since 1970
  long every = 0;   // seconds between its looks at every level
  Verdict verdict;
};

// The state's file in the keeper's folder (--state).
inline constexpr std::string_view kStateFile = "state";
// The folder unless --state names another: the package's runtime directory,
// the pod's emptyDir.
inline constexpr std::string_view kDefaultStateDir = "/run/cgpropagate-keep";
// A state is fresh while its look is at most twice the looks' interval and
// this much more old: a keeper that stopped looking is not.
inline constexpr long kStateSlackSeconds = 10;
// Amid a long mend the keeper writes its state at least this often (and
// at least twice a look's interval), so that it stays fresh.
inline constexpr long kStateBeatMs = 5000;

// Returns `s` as its file holds it.
std::string stateText(const KeeperState& s);

// Returns the state that `text` holds.
Result<KeeperState> parseState(std::string_view text);

// Whether `s` is fresh at `now` (seconds since 1970).
bool isFresh(const KeeperState& s, long now);

// What `--check` says of the state in `dir` at `now`: its verdict while it
// is fresh; that it cannot tell where there is none or it is stale.
Verdict checkState(const std::string& dir, long now);

// What `--alive` says: whole (0) while the state is fresh, whatever the
// levels; unknown (2) otherwise.
Verdict aliveState(const std::string& dir, long now);
