#include "mend.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "cgroup_tree.h"
#include "control.h"
#include "fd.h"
#include "file.h"
#include "levels.h"
#include "path.h"
#include "probes.h"

namespace {

bool isGone(const Error& err) { return err.errnum == ENOENT || err.errnum == ENOTDIR; }

// Whether the cgroup open as `parentFd` enables less than the line now.
bool lacksNow(int parentFd, const Controllers& line) {
  const Result<std::string> text = readFileAt(parentFd, kSubtreeControlFile.data(), "", kMaxListFileSize);
  return !text.err && !missingNames(text.value, line.names).empty();
}

}  // namespace

Mended mendLevels(const std::string& root, const std::vector<std::string>& levels, const Controllers& cgControllers,
                  const std::function<bool(const std::string& level)>& tookIt) {
  Mended mended;
  mended.outcomes.assign(levels.size(), Outcome::gone);
  Result<Fd> rootDir = openDir(root);
  if (rootDir.err) {
    // No root, nothing to mend; a root that cannot be opened holds every level back.
    if (!isGone(rootDir.err)) {
      mended.outcomes.assign(levels.size(), Outcome::waiting);
      mended.refused.push_back(Refusal{.level = root, .err = std::move(rootDir.err)});
    }
    return mended;
  }
  const std::string file(kSubtreeControlFile);
  for (size_t i = 0; i < levels.size(); ++i) {
    const std::string& level = levels[i];
    if (!isAtOrBelow(level, root)) continue;
    const bool waits = std::any_of(mended.refused.begin(), mended.refused.end(),
                                   [&level](const Refusal& r) { return isAtOrBelow(level, r.level); });
    if (waits) {
      mended.outcomes[i] = Outcome::waiting;
      continue;
    }
    Result<Fd> dir = openDir(level);
    if (dir.err) {
      if (!isGone(dir.err)) {
        mended.outcomes[i] = Outcome::refused;
        mended.refused.push_back(Refusal{.level = level, .err = std::move(dir.err)});
      }
      continue;
    }
    // The descriptors the hints look through: the root, the parent (the
    // cgroup's own "..", not its path again), the cgroup.
    Fd parentDir;
    std::vector<int> held{rootDir.value.get()};
    if (level != root) {
      if (dirName(level) != root) {
        parentDir = Fd(::openat(dir.value.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        held.push_back(parentDir.get());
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
      mended.outcomes[i] = Outcome::written;
      if (tookIt && !tookIt(level)) {
        std::fill(mended.outcomes.begin() + static_cast<std::ptrdiff_t>(i) + 1, mended.outcomes.end(), Outcome::untried);
        break;
      }
    } else if (const Fate fate = fateOf(dir.value.get(), level);
               fate == Fate::removed || fate == Fate::replaced || err.errnum == ENODEV) {
      // ENODEV: a cgroup on its way out, which its path may still find.
      mended.outcomes[i] = Outcome::gone;
    } else {
      // Not offered what the line holds (ENOENT), because the parent lost it since.
      const bool parentLost = level != root && err.op == Op::write && err.errnum == ENOENT &&
                              lacksNow(parentDir.valid() ? parentDir.get() : rootDir.value.get(), cgControllers);
      mended.outcomes[i] = Outcome::refused;
      mended.refused.push_back(Refusal{.level = level, .err = std::move(err), .parentLost = parentLost});
    }
  }
  return mended;
}
