// libFuzzer target for the controller line: asserts properties of trimming,
// splitting and the enable line, not only that nothing crashes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "controllers.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view trimmed = trimSpace(text);
  check(trimSpace(trimmed) == trimmed, "trimming is idempotent");
  check(text.find(trimmed) != std::string_view::npos, "trimming keeps a piece of the text");

  const std::vector<std::string> names = splitNames(trimmed);
  const std::string line = fmtControllers(names);
  check(line.starts_with('+'), "the line starts with a plus sign");
  check(line.ends_with('\n') && !line.ends_with("\n\n"), "the line ends in exactly one line feed");
  check(line.front() != ' ' && line[line.size() - 2] != ' ', "no space at either end");

  const std::vector<std::string> back = splitNames(std::string_view(line).substr(0, line.size() - 1));
  check(back.size() == names.size(), "splitting the line gives one entry a name");
  for (size_t i = 0; i < names.size(); ++i) check(back[i] == "+" + names[i], "splitting recovers each name");
  return 0;
}
