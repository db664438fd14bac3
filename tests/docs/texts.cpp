// Prints every text the tool words, for the man page's test (messages.py):
// "hint<TAB>wording" with {placeholders}, "op<TAB>word", "panic<TAB>text".
#include <cstdio>
#include <string>

#include "error.h"
#include "hints.h"
#include "panics.h"

int main() {
  std::string out;
  for (std::string_view h : hintTexts()) out.append("hint\t").append(h).append("\n");
  for (const auto& [op, word] : opWords()) out.append("op\t").append(word).append("\n");
  for (std::string_view p : kPanicTexts) out.append("panic\t").append(p).append("\n");
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
