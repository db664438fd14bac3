#pragma once

// What a batch of inotify events asks the keeper to read and watch, and
// the window that batches them: no system call, the events and the watch
// table in.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cause.h"
#include "levels.h"
#include "watches.h"

// One inotify event, as read.
struct Event {
  int wd = -1;
  uint32_t mask = 0;
  std::string name;
};

// Returns the events in `bytes`, a read of an inotify descriptor.
std::vector<Event> parseEvents(std::span<const char> bytes);

// What a batch of events asks the keeper to do.
struct Asks {
  std::vector<std::string> levels;    // levels to read: their "cgroup.subtree_control" was written
  std::vector<std::string> made;      // new levels: watch each with what is below it, and read them
  std::vector<std::string> removed;   // cgroups removed: give up their watches
  std::vector<std::string> touched;   // levels where some other file changed (a refused one is tried again)
  std::vector<int> dropped;           // watches the kernel dropped
  bool everything = false;            // read every level, and match the watches to the tree
  bool overflowed = false;            // the kernel's event queue overflowed
  Cause cause;                        // the events that may have taken something away

  // Whether the batch asks for anything.
  bool any() const {
    return everything || !levels.empty() || !made.empty() || !removed.empty() || !touched.empty() || !dropped.empty();
  }
  // Takes in what a later batch asks.
  void merge(Asks later);
};

// Returns what `events` ask, by the watches of `table`, of the keeper that
// keeps the levels at and below `root`. `ownWrites` holds the levels whose
// file the keeper wrote itself (by the hash of their paths, as levelKey
// gives it): the first write event of each is its own, which is taken out
// of `ownWrites` and read like any other, but is no cause.
Asks asksOf(const std::vector<Event>& events, const WatchTable& table, std::string_view root,
            std::unordered_set<size_t>& ownWrites);


// Events are taken together until none has come for kQuietMs, or for
// kMaxWindowMs from the first: systemd re-applies a tree's settings in a
// burst, and a loss must not last long.
inline constexpr long kQuietMs = 50;
inline constexpr long kMaxWindowMs = 250;

// Returns when a batch whose first event came at `first` and its last at
// `last` (milliseconds) is taken.
constexpr long windowEnd(long first, long last) { return std::min(first + kMaxWindowMs, last + kQuietMs); }
