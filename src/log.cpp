/*
 * Builds one-line log text and sends it out without making the writer wait. say() queues a stamped
 * line and calls flush(), which writes from the front of the queue until it is empty or the
 * descriptor is full; the rest goes out at a later say() or flush().
 */
#include "log.h"

#include <unistd.h>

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
      line += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      // The byte 0x1b becomes \x1b: 0x1b >> 4 is 1, and 0x1b & 15 is 11, the digit b.
      line.append("\\x").push_back(kHex[byte >> 4]);
      line.push_back(kHex[byte & 15]);
    } else {
      line.push_back(c);
    }
  }
  return line;
}

void Log::noteDropped() {
  if (dropped_ == 0 || queue_.size() >= maxWaiting_) return;
  queue_.push_back(stamp_(std::to_string(dropped_) + (dropped_ == 1 ? " log line dropped" : " log lines dropped") +
                          ": standard error took none for a while"));
  dropped_ = 0;
}

void Log::say(std::string_view words) {
  noteDropped();
  if (queue_.size() >= maxWaiting_) {
    ++dropped_;
  } else {
    queue_.push_back(stamp_(words));
  }
  flush();
}

void Log::flush() {
  while (!queue_.empty()) {
    const std::string& line = queue_.front();
    const ssize_t n = ::write(fd_, line.data() + written_, line.size() - written_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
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
    // The count joins the queue behind the last line, so the loop goes round once more and writes
    // it too.
    if (queue_.empty()) noteDropped();
  }
}
