#include "controllers.h"

#include <algorithm>
#include <array>

#include "cgroup_tree.h"
#include "file.h"
#include "panics.h"
#include "path.h"

namespace {

// Every White_Space code point as its only valid UTF-8 form. Matching these
// byte strings at either end equals decoding there: none of them can be the
// tail of a longer sequence, and bytes that are not valid UTF-8 never match.
constexpr std::array<std::string_view, 25> kSpaces = {
    " ",            "\t",           "\n",           "\v",           "\f",
    "\r",           "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

size_t leadingSpace(std::string_view text) {
  for (std::string_view s : kSpaces) {
    if (text.starts_with(s)) return s.size();
  }
  return 0;
}

size_t trailingSpace(std::string_view text) {
  for (std::string_view s : kSpaces) {
    if (text.ends_with(s)) return s.size();
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (size_t n = trailingSpace(text)) text.remove_suffix(n);
  return text;
}

Names::iterator::iterator(std::string_view text) : rest_(text), done_(false) {
  name_ = rest_.substr(0, rest_.find(' '));
}

Names::iterator& Names::iterator::operator++() {
  if (name_.size() == rest_.size()) {
    done_ = true;
    return *this;
  }
  rest_.remove_prefix(name_.size() + 1);
  name_ = rest_.substr(0, rest_.find(' '));
  return *this;
}

Names splitNames(std::string_view text) { return Names(text); }

Result<Controllers> loadControllers(std::string_view cgroupPath) {
  Result<Controllers> res;
  Result<std::string> file = readFile(joinPath(cgroupPath, kControllersFile));
  if (file.err) {
    res.err = prefixError(kNoControllers, file.err);
    return res;
  }
  res.value = controllersOf(std::move(file.value));
  return res;
}

Controllers controllersOf(std::string text) {
  Controllers c;
  c.text = std::make_unique<const std::string>(std::move(text));
  c.names = splitNames(trimSpace(*c.text));
  c.subtreeControl = fmtControllers(c.names);
  return c;
}

std::string fmtControllers(const Names& controllers) {
  size_t size = 1;
  for (std::string_view name : controllers) size += name.size() + 2;
  std::string line;
  line.reserve(size);  // grown by doubling, a huge line would need three times its size at once
  for (std::string_view name : controllers) {
    if (!line.empty()) line += ' ';
    line += '+';
    line += name;
  }
  line += '\n';
  return line;
}
