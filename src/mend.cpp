/*
 * Writes the enable line into a given set of levels and sorts them by outcome: written, gone,
 * refused with an error, or waiting below a refused one. Levels are taken in sorted order, because
 * whether a level may be tried depends on what became of those above it. Each is opened first, and
 * its write and the look at its fate both go through that descriptor.
 */
#include "mend.h"

#include <algorithm>
#include <cerrno>

#include "cgroup_tree.h"
#include "fd.h"
#include "levels.h"
#include "path.h"
#include "probes.h"
#include "propagate.h"

Mended mendLevels(const std::string& root, const std::vector<std::string>& levels, const Controllers& cgControllers,
                  const std::function<void(const std::string& level)>& tookIt) {
  Mended mended;
  std::vector<std::string> sorted = levels;
  sortLevels(sorted);
  Result<Fd> rootDir = openDir(root);
  if (rootDir.err) {
    // No root, nothing to mend; a root that cannot be opened holds every level back.
    if (rootDir.err.errnum == ENOENT || rootDir.err.errnum == ENOTDIR) {
      mended.gone = std::move(sorted);
    } else {
      mended.refused.push_back(Refusal{.level = root, .err = std::move(rootDir.err)});
      mended.waiting = std::move(sorted);
    }
    return mended;
  }
  const std::string file(kSubtreeControlFile);
  for (const std::string& level : sorted) {
    // A level outside the root is passed over and appears in none of the result's lists.
    if (!isAtOrBelow(level, root)) continue;
    // With a/b refused, a/b/c waits untried, while a/d is still written.
    const bool waits = std::any_of(mended.refused.begin(), mended.refused.end(),
                                   [&level](const Refusal& r) { return isAtOrBelow(level, r.level); });
    if (waits) {
      mended.waiting.push_back(level);
      continue;
    }
    Result<Fd> dir = openDir(level);
    if (dir.err) {
      if (dir.err.errnum == ENOENT || dir.err.errnum == ENOTDIR) {
        mended.gone.push_back(level);
      } else {
        mended.refused.push_back(Refusal{.level = level, .err = std::move(dir.err)});
      }
      continue;
    }
    // The descriptors the hints look through: the root, the parent, the cgroup.
    Result<Fd> parentDir;
    // The order is what Held expects, the root first and the level's own directory last: one
    // descriptor for the root itself, two for its child, three for anything deeper.
    std::vector<int> held{rootDir.value.get()};
    if (level != root) {
      const std::string parent(dirName(level));
      if (parent != root) {
        parentDir = openDir(parent);
        held.push_back(parentDir.value.get());
      }
      held.push_back(dir.value.get());
    }
    const std::string path = joinPath(level, file);
    // A parent is mended before its children or waits with them, so it
    // holds the line by now.
    Error err = writeControl(root,
                             ControlFile{.path = path, .dirFd = dir.value.get(), .atName = file.c_str(),
                                         .held = Held(held), .parentWritten = true},
                             cgControllers);
    if (!err) {
      mended.written.push_back(level);
      // A write also fails when the cgroup vanished after it was opened. Such a level counts as
      // gone, so it does not hold back levels below its path.
      if (tookIt) tookIt(level);
    } else if (const Fate fate = fateOf(dir.value.get(), level); fate == Fate::removed || fate == Fate::replaced) {
      mended.gone.push_back(level);
    } else {
      mended.refused.push_back(Refusal{.level = level, .err = std::move(err)});
    }
  }
  return mended;
}
