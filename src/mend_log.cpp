/*
 * Gathers mends that follow closely on one another into one episode, told as a single log line,
 * and words the other messages about levels. record() opens or extends the episode, due() tells
 * when its line should go out, and take() returns the line and ends the episode. take() does not
 * look at the time, so the caller compares due() with the same clock that it gives record().
 */
#include "mend_log.h"

#include <algorithm>
#include <functional>

#include "levels.h"

void MendLog::record(const std::vector<std::string_view>& levels, const std::vector<std::string>& names,
                     const Cause& cause, const Names& line, long now) {
  if (!pending_) {
    pending_ = Episode{.levels = {}, .names = {}, .cause = cause, .mends = 0, .end = now + kMaxEpisodeMs, .flush = 0};
  } else {
    pending_->cause.merge(cause);
  }
  for (std::string_view level : levels) pending_->levels.insert(levelKey(level));
  for (const std::string& name : names) addName(pending_->names, name);
  inLineOrder(pending_->names, line);
  ++pending_->mends;
  // Each mend puts the line off by kSettleMs, but not past the end fixed at the first mend, so a
  // steady run of mends still gets logged.
  pending_->flush = std::min(now + kSettleMs, pending_->end);
}

std::optional<long> MendLog::due() const {
  if (!pending_) return std::nullopt;
  return pending_->flush;
}

std::string MendLog::take() {
  if (!pending_) return {};
  std::string text = "mended " + mendText(pending_->levels.size(), pending_->names, pending_->cause);
  if (pending_->mends > 1) text += ", in " + std::to_string(pending_->mends) + " mends";
  pending_.reset();
  return text;
}

// Two levels and the names cpu and io give "2 levels lacking cpu io, after " and then the cause's
// text.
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
    // A hint's closing line feed would split the log line; the view is shortened, and the hint
    // itself stays as it was.
    if (hint.ends_with('\n')) hint.remove_suffix(1);
    text.append("; ").append(hint);
  }
  return text;
}

}  // namespace

std::string refusalText(const Refusal& refusal) {
  return "cannot mend " + refusal.level + ", which the kernel refuses (the levels below it wait; every other is kept): " +
         report(refusal.err);
}

std::string unreadableText(std::string_view root, const Error& err) {
  return "cannot read what " + std::string(root) + " is offered, and mends nothing until it can: " + report(err);
}

std::string wholeAgainText(std::string_view level) {
  return std::string(level) + " takes the line again, and the levels below it are mended";
}
