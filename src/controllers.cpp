#include "controllers.h"

#include <array>

#include "file.h"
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

std::vector<std::string> splitNames(std::string_view text) {
  std::vector<std::string> names;
  for (;;) {
    const size_t space = text.find(' ');
    names.emplace_back(text.substr(0, space));
    if (space == std::string_view::npos) return names;
    text.remove_prefix(space + 1);
  }
}

Result<std::vector<std::string>> loadControllers(std::string_view cgroupPath) {
  Result<std::vector<std::string>> res;
  const Result<std::string> file = readFile(joinPath(cgroupPath, "cgroup.controllers"));
  if (file.err) {
    res.err = prefixError("failed to read cgroup.controllers: ", file.err);
    return res;
  }
  res.value = splitNames(trimSpace(file.value));
  return res;
}

std::string fmtControllers(const std::vector<std::string>& controllers) {
  std::string line;
  for (size_t i = 0; i < controllers.size(); ++i) {
    if (i > 0) line += ' ';
    line += '+';
    line += controllers[i];
  }
  line += '\n';
  return line;
}
