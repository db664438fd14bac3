/*
 * Turns the raw bytes of an inotify read into lists of what the keeper must read, watch or give
 * up. The caller parses the bytes, has asksOf sort the events against the watch table, and merges
 * the outcome into its waiting batch. Events are taken in order, because each own write recognised
 * is struck from the caller's set as it is met.
 */
#include "events.h"

#include <sys/inotify.h>

#include <cstring>

#include "cgroup_tree.h"
#include "path.h"

std::vector<Event> parseEvents(std::span<const char> bytes) {
  std::vector<Event> events;
  // Ends once less than a whole header is left, so an empty read gives no events.
  for (size_t at = 0; at + sizeof(inotify_event) <= bytes.size();) {
    inotify_event e;
    // Copied out, since a span of char promises no alignment fit for the struct.
    std::memcpy(&e, bytes.data() + at, sizeof e);
    at += sizeof e;
    // Held to the bytes that remain, so that neither the name nor the next step runs past the
    // buffer.
    const size_t len = std::min<size_t>(e.len, bytes.size() - at);
    // The name is padded with NULs to its length.
    const std::string_view name(bytes.data() + at, strnlen(bytes.data() + at, len));
    at += len;
    events.push_back(Event{.wd = e.wd, .mask = e.mask, .name = std::string(name)});
  }
  return events;
}

void Asks::merge(Asks later) {
  auto append = [](auto& to, auto& from) { to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end())); };
  append(levels, later.levels);
  append(made, later.made);
  append(removed, later.removed);
  append(touched, later.touched);
  append(dropped, later.dropped);
  everything = everything || later.everything;
  if (later.overflowed && !overflowed) {
    // The overflow leads the words, as it does within a batch.
    Cause first = std::move(later.cause);
    // Adds the earlier events to the count behind the overflow: 3 earlier ones, merged into an
    // overflow with 1 more, read "(and 4 more events)".
    first.merge(cause);
    cause = std::move(first);
  } else {
    cause.merge(later.cause);
  }
  overflowed = overflowed || later.overflowed;
}

namespace {

// What one event asks, into `asks`.
void take(const Event& e, const WatchTable& table, std::string_view root, std::unordered_set<size_t>& ownWrites,
          Asks& asks) {
  const bool isDir = (e.mask & IN_ISDIR) != 0;
  const bool madeDir = isDir && (e.mask & (IN_CREATE | IN_MOVED_TO));
  const bool goneDir = isDir && (e.mask & IN_DELETE);
  const bool movedDir = isDir && (e.mask & IN_MOVED_FROM);
  const bool control = !isDir && (e.mask & (IN_MODIFY | IN_CREATE)) && e.name == kSubtreeControlFile;
  // Tested before the descriptor is looked at: the kernel reports an overflow with a wd of -1,
  // which stands for no watch.
  if (e.mask & IN_Q_OVERFLOW) {
    asks.everything = asks.overflowed = true;
    asks.cause.lead("the event queue overflowed");
  } else if (e.mask & IN_IGNORED) {
    asks.dropped.push_back(e.wd);
  } else if (e.wd == table.parentWd) {
    const std::string parent(dirName(root));
    // The parent's watch tells of the root's siblings too, and those are passed over.
    const bool isRoot = e.name == baseName(root);
    if (control) {
      // What the root is offered may have changed.
      asks.everything = true;
      asks.cause.add(joinPath(parent, kSubtreeControlFile) + " written");
    } else if (madeDir && isRoot) {
      asks.made.emplace_back(root);
      asks.cause.add("a new cgroup " + std::string(root));
    } else if ((goneDir || movedDir) && isRoot) {
      // A removal adds no cause, here or below: no level that remains lost anything by it, and
      // without a cause it does not hold the batch's window open.
      asks.removed.emplace_back(root);
    }
  } else if (const std::string_view dir = table.pathOf(e.wd); dir.empty()) {
    return;  // a watch already given up
  } else if (madeDir) {
    if (isScopeName(e.name)) return;
    const std::string path = joinPath(dir, e.name);
    asks.made.push_back(path);
    asks.cause.add("a new cgroup " + path);
  } else if (goneDir) {
    asks.removed.push_back(joinPath(dir, e.name));
  } else if (movedDir) {
    // The paths below it changed: the watches are matched to the tree again.
    asks.removed.push_back(joinPath(dir, e.name));
    asks.everything = true;
    asks.cause.add("a cgroup moved from " + asks.removed.back());
  } else if (control) {
    asks.levels.emplace_back(dir);
    // An own write excuses one event only: with the key in the set once, the first of two write
    // events is silent and the second is a cause.
    if (ownWrites.erase(levelKey(asks.levels.back())) == 0) asks.cause.add(joinPath(dir, kSubtreeControlFile) + " written");
  } else if (!isDir) {
    // Adds no cause either, so a busy file cannot keep putting off the batch.
    asks.touched.emplace_back(dir);
  }
}

}  // namespace

Asks asksOf(const std::vector<Event>& events, const WatchTable& table, std::string_view root,
            std::unordered_set<size_t>& ownWrites) {
  Asks asks;
  for (const Event& e : events) take(e, table, root, ownWrites, asks);
  return asks;
}
