// libFuzzer target for the controller line: asserts properties of trimming,
// splitting and the enable line, not only that nothing crashes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "controllers.h"

namespace {

// Aborting makes libFuzzer report the input as a crash and save it, and unlike assert it still
// works in a build with NDEBUG.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// Takes code points, not bytes: 0x85 and 0xA0 match only once decoded from two bytes (C2 85, C2
// A0), since decode turns down a lone byte above 0x7F.
bool isWhiteSpace(uint32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the valid UTF-8 sequence of `len` bytes at `s`, or returns -1.
int64_t decode(std::string_view s, size_t len) {
  if (len > s.size()) return -1;
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  static constexpr uint8_t kLead[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  static constexpr uint8_t kMask[] = {0, 0x80, 0xE0, 0xF0, 0xF8};
  // The smallest code point that needs each length, which rules out overlong forms: C0 A0 decodes
  // to 0x20, below 0x80, so it is no space.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if ((b(0) & kMask[len]) != kLead[len]) return -1;
  uint32_t c = b(0) & static_cast<uint8_t>(~kMask[len]);
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return -1;
    c = c << 6 | (b(i) & 0x3F);
  }
  if (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return -1;
  return c;
}

// Whether `s` starts (or, with `atEnd`, ends) with a white space code point.
bool spaceAtEnd(std::string_view s, bool atEnd) {
  for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    // With `atEnd` the last 1 to 4 bytes are tried in turn. A suffix that starts inside a sequence
    // begins with a continuation byte and fails the lead check, so at most one length decodes.
    const int64_t c = decode(atEnd ? s.substr(s.size() - len) : s.substr(0, len), len);
    if (c >= 0 && isWhiteSpace(static_cast<uint32_t>(c))) return true;
  }
  return false;
}

// Whether `s` is made of white space code points alone.
bool allSpace(std::string_view s) {
  while (!s.empty()) {
    size_t len = 1;
    while (len <= 4 && !(decode(s, len) >= 0 && isWhiteSpace(static_cast<uint32_t>(decode(s, len))))) ++len;
    if (len > 4) return false;
    s.remove_prefix(len);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view trimmed = trimSpace(text);
  // An empty result may point anywhere, so its offset is not computed. With front at 0 the whole
  // text must then be white space.
  const size_t front = trimmed.empty() ? 0 : static_cast<size_t>(trimmed.data() - text.data());
  check(allSpace(text.substr(0, front)) && allSpace(text.substr(front + trimmed.size())), "only white space is cut");
  check(!spaceAtEnd(trimmed, false) && !spaceAtEnd(trimmed, true), "no white space is left at either end");

  const Names list = splitNames(trimmed);
  const std::vector<std::string_view> names(list.begin(), list.end());
  const std::string line = fmtControllers(list);
  check(line.starts_with('+'), "the line starts with a plus sign");
  check(line.ends_with('\n') && !line.ends_with("\n\n"), "the line ends in exactly one line feed");
  size_t nameBytes = 0;
  for (std::string_view n : names) nameBytes += n.size();
  // For "cpu io" the line is "+cpu +io\n": 5 name bytes plus 2 for each of 2 names, 9 in all.
  check(line.size() == nameBytes + 2 * names.size(), "a plus sign per name, a space between, a line feed");

  // The line feed goes first, so that the last entry can equal its name exactly.
  const Names backList = splitNames(std::string_view(line).substr(0, line.size() - 1));
  const std::vector<std::string_view> back(backList.begin(), backList.end());
  check(back.size() == names.size(), "splitting the line gives one entry a name");
  for (size_t i = 0; i < names.size(); ++i) {
    check(back[i].starts_with('+') && back[i].substr(1) == names[i], "splitting recovers each name");
  }
  return 0;
}
