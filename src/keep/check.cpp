/*
 * Turns what the levels lack into a one-line verdict with a status. checkLevels reads the tree
 * afresh and passes its findings to verdictOf, while the keeper calls verdictOf directly with the
 * lack it already tracks.
 */
#include "check.h"

#include "control.h"

Verdict verdictOf(const Lack& lack, size_t levels, const Names& line) {
  if (!lack) return Verdict{.status = Verdict::whole, .line = std::to_string(levels) + " levels hold the whole line"};
  // The masks are joined, so a name listed is lacking at one level at least, not at each.
  uint64_t mask = 0;
  for (const uint64_t m : lack.masks) mask |= m;
  std::string text = std::to_string(lack.levels.size()) + " of " + std::to_string(levels) + " levels lack";
  for (const std::string& name : namesOf(mask, line)) text += " " + name;
  for (size_t i = 0; i < lack.levels.size() && i < kPathsNamed; ++i) text += (i == 0 ? ": " : ", ") + lack.levels[i];
  if (lack.levels.size() > kPathsNamed) text += " (and " + std::to_string(lack.levels.size() - kPathsNamed) + " more)";
  return Verdict{.status = Verdict::lacking, .line = std::move(text)};
}

Verdict checkLevels(const std::string& root) {
  const Result<Controllers> line = loadRootControllers(root);
  if (line.err) return Verdict{.status = Verdict::unknown, .line = "cannot tell: " + line.err.msg};
  Result<std::vector<std::string>> levels = listLevels(root);
  if (levels.err) return Verdict{.status = Verdict::unknown, .line = "cannot tell: " + levels.err.msg};
  // Taken first, since the list is moved into lackOf below.
  const size_t count = levels.value.size();
  return verdictOf(lackOf(std::move(levels.value), line.value.names), count, line.value.names);
}
