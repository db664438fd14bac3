#include "control.h"

#include "cgroup_tree.h"
#include "file.h"
#include "hints.h"
#include "path.h"

Error writeControl(std::string_view root, const ControlFile& file, const Controllers& cgControllers) {
  Error err = writeFile(file.dirFd, file.atName, file.path, cgControllers.subtreeControl);
  if (!err) return err;
  // The cgroup is looked at now, through the descriptors held: later, or by
  // its path, it may be another cgroup or none.
  err.hints = hintsFor(Failure{.step = Step::write,
                               .dir = dirName(file.path),
                               .path = file.path,
                               .root = root,
                               .atRoot = file.held.depth() == 1,
                               .parentWritten = file.parentWritten,
                               .held = file.held,
                               .controllers = &cgControllers},
                       err);
  return err;
}

Result<Controllers> loadRootControllers(const std::string& root) {
  Result<Controllers> res = loadControllers(root);
  if (res.err) {
    const std::string file = joinPath(root, kControllersFile);  // as loadControllers names it
    res.err.hints = hintsFor(Failure{.step = Step::controllers, .dir = root, .path = file, .root = root}, res.err);
  }
  return res;
}
