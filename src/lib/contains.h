#pragma once

#include <algorithm>
#include <iterator>

// Returns whether `range` holds `value`: the lists here are short (the
// names of a line, a few levels), where a plain search beats a set.
template <class Range, class T>
bool contains(const Range& range, const T& value) {
  return std::find(std::begin(range), std::end(range), value) != std::end(range);
}
