#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"

// Returns `text` without the white space at either end: ASCII white space and
// the UTF-8 encodings of the other Unicode White_Space code points.
std::string_view trimSpace(std::string_view text);

// A list of names kept as the text they stand in, one name between single
// spaces, and split as it is walked: a name costs no memory of its own, so a
// file of one-letter names costs no more than the file.
class Names {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const { return name_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return done_ == other.done_ && (done_ || rest_.data() == other.rest_.data()); }

   private:
    friend class Names;
    explicit iterator(std::string_view text);
    std::string_view name_;
    std::string_view rest_;  // from the start of `name_` on
    bool done_ = true;
  };

  Names() = default;  // the empty list
  explicit Names(std::string_view text) : text_(text), empty_(false) {}

  iterator begin() const { return empty_ ? iterator() : iterator(text_); }
  iterator end() const { return iterator(); }

 private:
  std::string_view text_;
  bool empty_ = true;
};

// Returns the pieces of `text` between single spaces; n spaces give n+1 names.
Names splitNames(std::string_view text);

// What a cgroup is offered: the file's text, its names in file order, and
// the enable line that the tool writes.
struct Controllers {
  std::unique_ptr<const std::string> text;  // never moves, so the names stay valid
  Names names;
  std::string subtreeControl;  // fmtControllers(names)
};

// Returns what the text of a "cgroup.controllers" lists: its names, trimmed
// and split, and their enable line.
Controllers controllersOf(std::string text);

// Returns what `cgroupPath`'s "cgroup.controllers" lists, with its enable line.
Result<Controllers> loadControllers(std::string_view cgroupPath);

// Returns the enable line for `controllers`: "+a +b" and a line feed.
std::string fmtControllers(const Names& controllers);
