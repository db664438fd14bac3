#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

// Returns `words` as the text of one line: a line feed, a carriage return,
// any other control byte and a backslash escaped (\n, \r, \xHH, \\), so that
// no cgroup's name can add a line to the log or hide one. Other bytes pass
// as they are.
std::string oneLine(std::string_view words);

// A log that never makes its writer wait: lines go out without blocking;
// what cannot go out yet waits in a bounded queue; past it, lines are
// dropped and counted, and the count is said once writing works again.
class Log {
 public:
  // The most lines that wait: a few minutes of a busy node's mends.
  static constexpr size_t kMaxWaiting = 1000;

  // Writes to `fd`, which must be non-blocking where it can be full (a
  // pipe, a socket); `stamp` makes a line of its words (the time and the
  // program's name before them, a line feed after).
  Log(int fd, std::function<std::string(std::string_view words)> stamp, size_t maxWaiting = kMaxWaiting)
      : fd_(fd), stamp_(std::move(stamp)), maxWaiting_(maxWaiting) {}

  // Logs `words` as one line, and writes what it can.
  void say(std::string_view words);
  // Writes what it can of the lines that wait.
  void flush();
  // Whether lines wait for the descriptor to take them.
  bool waiting() const { return !queue_.empty(); }
  int fd() const { return fd_; }

 private:
  void noteDropped();

  int fd_;
  std::function<std::string(std::string_view)> stamp_;
  size_t maxWaiting_;
  std::deque<std::string> queue_;
  size_t written_ = 0;  // of the first line that waits
  size_t dropped_ = 0;
};
