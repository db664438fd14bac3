#include "state.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "file.h"
#include "path.h"

namespace {

constexpr std::string_view kLooked = "looked ", kEvery = "every ", kStatus = "status ";
// The verdict's line, last: found as its key after a line feed.
constexpr std::string_view kLineKey = "\nline ", kLine = kLineKey.substr(1);

// Returns the number after `key` on the line of `text` that starts with it.
bool numberAfter(std::string_view text, std::string_view key, long& out) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with(key)) {
      const std::string_view n = line.substr(key.size());
      const auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), out);
      return ec == std::errc() && p == n.data() + n.size();
    }
    at = end + 1;
  }
  return false;
}

Verdict cannotTell(std::string why) { return Verdict{.status = Verdict::unknown, .line = "cannot tell: " + std::move(why)}; }

// Returns the state in `dir`, or why it cannot be had, as a verdict.
Result<KeeperState> stateIn(const std::string& dir) {
  const std::string path = joinPath(dir, kStateFile);
  Result<std::string> text = readFile(path);
  if (text.err) return {.value = {}, .err = text.err};
  Result<KeeperState> s = parseState(text.value);
  if (s.err) s.err.msg = path + ": " + s.err.msg;
  return s;
}

// Returns why `s` cannot be told from, where it cannot: there is none, or it is stale.
std::optional<Verdict> unusable(const Result<KeeperState>& s, long now) {
  if (s.err) return cannotTell("no keeper's state: " + s.err.msg);
  if (!isFresh(s.value, now)) {
    return cannotTell("the keeper's state is " + std::to_string(now - s.value.looked) + " s old, and it looks every " +
                      std::to_string(s.value.every) + " s: it has stopped looking");
  }
  return std::nullopt;
}

}  // namespace

std::string stateText(const KeeperState& s) {
  // The line last, as the verdict words it: a name's line feed stays in
  // it, and the probe escapes it once, as --walk does.
  std::string out;
  out.append(kLooked).append(std::to_string(s.looked)).append("\n");
  out.append(kEvery).append(std::to_string(s.every)).append("\n");
  out.append(kStatus).append(std::to_string(static_cast<int>(s.verdict.status))).append("\n");
  out.append(kLine).append(s.verdict.line).append("\n");
  return out;
}

Result<KeeperState> parseState(std::string_view text) {
  KeeperState s;
  long status = -1;
  const size_t line = text.find(kLineKey);
  if (!numberAfter(text, kLooked, s.looked) || !numberAfter(text, kEvery, s.every) || s.every <= 0 ||
      !numberAfter(text, kStatus, status) || status < Verdict::whole || status > Verdict::unknown ||
      line == std::string_view::npos || !text.ends_with('\n')) {
    return {.value = {}, .err = Error{.failed = true, .msg = "not a state the keeper writes"}};
  }
  s.verdict.status = static_cast<Verdict::Status>(status);
  const size_t from = line + kLineKey.size();
  s.verdict.line = std::string(text.substr(from, text.size() - 1 - from));
  return {.value = std::move(s), .err = {}};
}

bool isFresh(const KeeperState& s, long now) { return now - s.looked <= 2 * s.every + kStateSlackSeconds; }

Verdict checkState(const std::string& dir, long now) {
  const Result<KeeperState> s = stateIn(dir);
  if (const std::optional<Verdict> why = unusable(s, now)) return *why;
  return s.value.verdict;
}

Verdict aliveState(const std::string& dir, long now) {
  const Result<KeeperState> s = stateIn(dir);
  if (const std::optional<Verdict> why = unusable(s, now)) return *why;
  return Verdict{.status = Verdict::whole, .line = "the keeper looked " + std::to_string(now - s.value.looked) + " s ago"};
}
