#pragma once

#include <cstddef>
#include <string>
#include <utility>

// What led to a look: the first event's words, and how many more events
// came with it.
class Cause {
 public:
  void add(std::string words) {
    if (first_.empty()) first_ = std::move(words);
    else ++more_;
  }
  // Names `words` first: it says more than the events it comes with.
  void lead(std::string words) {
    if (!first_.empty()) ++more_;
    first_ = std::move(words);
  }
  void merge(const Cause& later) {
    if (first_.empty()) *this = later;
    else more_ += later.count();
  }
  size_t count() const { return first_.empty() ? 0 : more_ + 1; }
  bool empty() const { return first_.empty(); }

  // Returns the words of a log line: the first event, and "(and N more events)".
  std::string text() const {
    if (more_ == 0) return first_;
    return first_ + " (and " + std::to_string(more_) + (more_ == 1 ? " more event)" : " more events)");
  }

 private:
  std::string first_;
  size_t more_ = 0;
};
