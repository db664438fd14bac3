/*
 * Gathers mends that come close together into one pending episode, and words it and the keeper's
 * other mend news as log entries. Each record() moves the time that due() gives; the caller waits
 * for that time and then calls take(), which hands over the episode whether or not it is due. The
 * remaining functions keep no state and only build words and fields.
 */
#include "mend_log.h"

#include <algorithm>
#include <functional>

#include "levels.h"

void MendLog::record(const std::vector<std::string_view>& levels, const std::vector<std::string>& names,
                     const Cause& cause, const Names& line, long now) {
  if (!pending_) {
    // The first mend fixes `end`, so later ones can't put the line off for ever.
    pending_ = Episode{.levels = {}, .names = {}, .cause = cause, .mends = 0, .end = now + kMaxEpisodeMs, .flush = 0};
  } else {
    pending_->cause.merge(cause);
  }
  // A level mended twice in an episode counts once here, though `mends` grows by two.
  for (std::string_view level : levels) pending_->levels.insert(levelKey(level));
  for (const std::string& name : names) addName(pending_->names, name);
  // Ordered again after each mend, since a later one may bring a name that belongs before those
  // already noted.
  inLineOrder(pending_->names, line);
  ++pending_->mends;
  // Mends at 0, 800 and 1600 ms move the flush to 1000, 1800 and 2600; if they go on, one at 9500
  // gets 10000, not 10500.
  pending_->flush = std::min(now + kSettleMs, pending_->end);
}

std::optional<long> MendLog::due() const {
  if (!pending_) return std::nullopt;
  return pending_->flush;
}

Entry MendLog::take() {
  // With nothing pending the entry's words are empty, which is how a caller tells.
  if (!pending_) return {};
  const Episode& e = *pending_;
  Entry entry{.words = "mended " + mendText(e.levels.size(), e.names, e.cause),
              .level = Level::info,
              .fields = {{"cause", e.cause.text()},
                         {"levels", uint64_t{e.levels.size()}},
                         {"controllers", e.names},
                         {"runs", static_cast<uint64_t>(e.mends)}}};
  if (e.mends > 1) entry.words += ", in " + std::to_string(e.mends) + " mends";
  // `e` refers into `pending_`, so the reset must follow its last use.
  pending_.reset();
  return entry;
}

std::string mendText(size_t levels, const std::vector<std::string>& names, const Cause& cause) {
  std::string what = std::to_string(levels) + (levels == 1 ? " level" : " levels") + " lacking";
  for (const std::string& name : names) what += " " + name;
  return what + ", after " + cause.text();
}

namespace {

// Returns `err`'s report and its hints as one line's words.
std::string report(const Error& err) {
  std::string text = err.msg;
  for (std::string_view hint : err.hints) {
    // Drops the line feed that ends a hint, so that the next "; " continues the same line.
    if (hint.ends_with('\n')) hint.remove_suffix(1);
    text.append("; ").append(hint);
  }
  return text;
}

}  // namespace

Entry refusalEntry(const Refusal& refusal) {
  const std::string said = report(refusal.err);
  return Entry{.words = "cannot mend " + refusal.level +
                        ", which the kernel refuses (the levels below it wait; every other is kept): " + said,
               .level = Level::warning,
               .fields = {{"cgroup", refusal.level}, {"report", said}}};
}

Entry unreadableEntry(std::string_view root, const Error& err) {
  const std::string said = report(err);
  return Entry{.words = "cannot read what " + std::string(root) + " is offered, and mends nothing until it can: " + said,
               .level = Level::warning,
               .fields = {{"cgroup", std::string(root)}, {"report", said}}};
}

Entry wholeAgainEntry(std::string_view level) {
  return Entry{.words = std::string(level) + " takes the line again, and the levels below it are mended",
               .level = Level::info,
               .fields = {{"cgroup", std::string(level)}}};
}
