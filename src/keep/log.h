#pragma once

// The keeper's log: its lines' words and stamps in text or JSON, and a
// queue that never blocks the keeper on its reader.

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Returns `words` as the text of one line: a line feed, a carriage return,
// any other control byte and a backslash escaped (\n, \r, \xHH, \\), so that
// no cgroup's name can add a line to the log or hide one. Other bytes pass
// as they are.
std::string oneLine(std::string_view words);

enum class Level { info, warning, error };

// A field of a line, for a collector: a text, a count, or a list of names.
using FieldValue = std::variant<std::string, uint64_t, std::vector<std::string>>;

// What one log line says: its words, and the same facts as fields, which
// the JSON format gives beside the words.
struct Entry {
  std::string words;
  Level level = Level::info;
  std::vector<std::pair<std::string, FieldValue>> fields = {};
};

// Returns `entry` as a line of text: "TIME cgpropagate-keep: WORDS".
std::string textLine(const Entry& entry, std::string_view time);

// Returns `entry` as one JSON object on one line: "time", "level",
// "message" and its fields. Bytes that are not UTF-8 are given as "\\xHH",
// as the text escapes a control byte, so that every line is valid JSON.
std::string jsonLine(const Entry& entry, std::string_view time);

// How lines go out to a descriptor without ever waiting on it.
enum class Send {
  write,      // it never blocks: a file, or a non-blocking description of its own
  socket,     // a socket shared with others: send(2) with MSG_DONTWAIT, no flag changed
  pollFirst,  // a shared pipe or terminal that could not be opened anew: a piece of
              // at most PIPE_BUF bytes, and only when poll(2) says it has room
};

// A log that never makes its writer wait: lines go out without blocking;
// what cannot go out yet waits in a bounded queue; past it, lines are
// dropped and counted, and the count is said once writing works again.
class Log {
 public:
  // The most lines that wait: a few minutes of a busy node's mends.
  static constexpr size_t kMaxWaiting = 1000;

  // Writes to `fd` as `send` says; `stamp` makes a line of an entry (the
  // time before it, a line feed after).
  Log(int fd, std::function<std::string(const Entry&)> stamp, size_t maxWaiting = kMaxWaiting, Send send = Send::write)
      : fd_(fd), stamp_(std::move(stamp)), maxWaiting_(maxWaiting), send_(send) {}

  // Logs `entry` as one line, and writes what it can.
  void say(const Entry& entry);
  void say(std::string_view words, Level level = Level::info) { say(Entry{std::string(words), level}); }
  // Writes what it can of the lines that wait.
  void flush();
  // Whether lines wait for the descriptor to take them.
  bool waiting() const { return !queue_.empty(); }
  int fd() const { return fd_; }

 private:
  void noteDropped();
  // Writes what it can of `bytes` now; returns the count, or -1 with errno.
  ssize_t put(const char* bytes, size_t size) const;

  int fd_;
  std::function<std::string(const Entry&)> stamp_;
  size_t maxWaiting_;
  Send send_;
  std::deque<std::string> queue_;
  size_t written_ = 0;  // of the first line that waits
  size_t dropped_ = 0;
};
