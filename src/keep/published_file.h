#pragma once

#include <string>

#include <sys/types.h>

#include "error.h"
#include "fd.h"

// Returns why another user could change the folder open as `dirFd`, named
// `dir`: it or a folder above it is owned by someone else than root or
// this user, or writable by its group or others without the sticky bit;
// "" where no one else can.
std::string othersCanChange(int dirFd, const std::string& dir);

// A file the keeper publishes into a folder (its metrics for
// node-exporter's textfile collector, its state, its own copy): written
// whole into a temporary file in DIR, then renamed over it, so that a
// scrape never reads half of it. The temporary is made anew each time,
// under a name no one can guess, so that nothing another user puts in DIR
// (a FIFO, a link, a file of theirs) is ever opened: none can block the
// keeper, be written through, or be published as its file.
class PublishedFile {
 public:
  // The file DIR/`name`, with permissions `mode`.
  explicit PublishedFile(std::string name, mode_t mode = 0644)
      : name_(std::move(name)), mode_(mode) {}

  // Opens DIR.
  Error open(std::string dir);
  // Why another user could change DIR (it, or a folder above it, is
  // theirs, or writable by others), or "" where none can; set by open.
  const std::string& shared() const { return shared_; }
  // Writes `text` when it differs from what was written last, or whatever
  // it is when `always` (a heartbeat, when a folder that could not be
  // opened is tried again). Returns the failure, if any.
  Error publish(std::string text, bool always);
  // Removes the file, where it was written: the keeper stops.
  Error remove();
  // Whether the last try to open or write failed: a publish that tried
  // nothing since (between looks) leaves it so.
  bool failing() const { return failing_; }

 private:
  Error write(const std::string& text);

  std::string name_;
  mode_t mode_;
  std::string dir_;
  Fd dirFd_;
  std::string shared_;
  std::string written_;
  bool failing_ = false;
};
