/*
 * Renders log entries as one line of text or JSON and sends them to a descriptor through a bounded
 * queue. say queues a stamped line and flush writes from the front, with written_ counting the
 * bytes of the front line already out, so a line cut short resumes where it stopped. Lines that
 * find the queue full, or are queued when a write fails for good, are counted in dropped_, which
 * noteDropped later turns into a warning line.
 */
#include "log.h"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::string oneLine(std::string_view words) {
  std::string line;
  line.reserve(words.size());
  for (const char c : words) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\\') {
      // Doubling the backslash keeps escapes unambiguous: a real newline becomes \n, while a
      // backslash followed by "n" in the words becomes \\n.
      line += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      line.append("\\x").push_back(kHex[byte >> 4]);
      line.push_back(kHex[byte & 15]);
    } else {
      line.push_back(c);
    }
  }
  return line;
}

namespace {

std::string_view levelName(Level level) {
  switch (level) {
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
  }
  return "info";
}

// Returns how many bytes of valid UTF-8 start `text` (one character), or 0.
size_t utf8Length(std::string_view text) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  // The second byte's range is narrowed after four leads: 0xe0 and 0xf0 to refuse overlong forms,
  // 0xed to refuse surrogates, 0xf4 to stay within U+10FFFF.
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  else if (lead >= 0xe0 && lead <= 0xef) length = 3, low = lead == 0xe0 ? 0xa0 : 0x80, high = lead == 0xed ? 0x9f : 0xbf;
  else if (lead >= 0xf0 && lead <= 0xf4) length = 4, low = lead == 0xf0 ? 0x90 : 0x80, high = lead == 0xf4 ? 0x8f : 0xbf;
  if (length == 0 || text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

// Appends `text` as a JSON string: first escaped as a line of text is,
// then bytes that are not UTF-8 as \xHH, then quoted for JSON.
void appendJsonString(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  // With control bytes already escaped, only quotes and backslashes are left for JSON to escape. A
  // newline thus ends up as \\n, which a parser reads back as the two characters \n.
  const std::string line = oneLine(text);
  out.push_back('"');
  for (size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x80) {
      if (line[i] == '"' || line[i] == '\\') out.push_back('\\');
      out.push_back(line[i]);
      ++i;
    } else if (const size_t n = utf8Length(std::string_view(line).substr(i)); n != 0) {
      out.append(line, i, n);
      i += n;
    } else {
      out.append("\\\\x").push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
      // Only the one bad byte is consumed, so a valid character right after it is still
      // recognised.
      ++i;
    }
  }
  out.push_back('"');
}

void appendJsonValue(std::string& out, const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    appendJsonString(out, *text);
  } else if (const auto* number = std::get_if<uint64_t>(&value)) {
    out.append(std::to_string(*number));
  } else {
    out.push_back('[');
    const auto& names = std::get<std::vector<std::string>>(value);
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out.push_back(',');
      appendJsonString(out, names[i]);
    }
    out.push_back(']');
  }
}

}  // namespace

std::string textLine(const Entry& entry, std::string_view time) {
  std::string line(time);
  // The level and the fields appear only in the JSON form.
  line.append(" cgpropagate-keep: ").append(oneLine(entry.words)).append("\n");
  return line;
}

std::string jsonLine(const Entry& entry, std::string_view time) {
  std::string line = "{\"time\":";
  appendJsonString(line, time);
  line.append(",\"level\":\"").append(levelName(entry.level)).append("\",\"message\":");
  appendJsonString(line, entry.words);
  for (const auto& [name, value] : entry.fields) {
    line.push_back(',');
    appendJsonString(line, name);
    line.push_back(':');
    appendJsonValue(line, value);
  }
  line.append("}\n");
  return line;
}

void Log::noteDropped() {
  // The count waits for a free slot, so losses add up into one notice.
  if (dropped_ == 0 || queue_.size() >= maxWaiting_) return;
  queue_.push_back(stamp_(Entry{.words = std::to_string(dropped_) +
                                         (dropped_ == 1 ? " log line dropped" : " log lines dropped") +
                                         ": standard error took none for a while",
                                .level = Level::warning,
                                .fields = {{"dropped", uint64_t{dropped_}}}}));
  dropped_ = 0;
}

void Log::say(const Entry& entry) {
  // The notice goes in first, to stand where the lines were lost. If it takes the last slot, this
  // entry is itself dropped and starts the next count at 1.
  noteDropped();
  if (queue_.size() >= maxWaiting_) {
    ++dropped_;
  } else {
    queue_.push_back(stamp_(entry));
  }
  flush();
}

ssize_t Log::put(const char* bytes, size_t size) const {
  // The flags make this one call non-blocking without changing the descriptor's own mode, and turn
  // a closed peer into EPIPE instead of a SIGPIPE.
  if (send_ == Send::socket) return ::send(fd_, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (send_ == Send::pollFirst) {
    // A pipe that polls writable has room for a page, as long as no other
    // writer takes it first: the best a blocking description allows.
    pollfd room{fd_, POLLOUT, 0};
    const int n = ::poll(&room, 1, 0);
    if (n < 0) return -1;
    if (n == 0 || (room.revents & POLLOUT) == 0) {
      // flush tells the two apart: EAGAIN keeps the queue for a later try, EPIPE discards it.
      errno = (room.revents & (POLLERR | POLLHUP)) != 0 ? EPIPE : EAGAIN;
      return -1;
    }
    // A longer line goes out in pieces, with a new poll before each: with a PIPE_BUF of 4096,
    // 10000 bytes take writes of at most 4096, 4096 and 1808.
    size = std::min<size_t>(size, PIPE_BUF);
  }
  return ::write(fd_, bytes, size);
}

void Log::flush() {
  while (!queue_.empty()) {
    const std::string& line = queue_.front();
    const ssize_t n = put(line.data() + written_, line.size() - written_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // Zero counts as failure too, since retrying a write that makes no progress could loop
    // forever.
    if (n <= 0) {
      // A log that takes nothing for good (a reader gone, a full disk)
      // loses its lines; the keeper goes on.
      dropped_ += queue_.size();
      queue_.clear();
      written_ = 0;
      return;
    }
    written_ += static_cast<size_t>(n);
    if (written_ < line.size()) continue;
    queue_.pop_front();
    written_ = 0;
    // A notice held back by a full queue is added now, and the loop goes round once more to write
    // it.
    if (queue_.empty()) noteDropped();
  }
}
