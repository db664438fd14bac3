#pragma once

#include "fd.h"
#include "log.h"

// Where the keeper's log goes: its standard error, written so that a full
// reader never holds the keeper, without changing the file status flags
// of a description that others share (a terminal, a pipe, the journal's
// socket), which would make their own reads and writes fail.
struct LogOutput {
  Fd own;      // a description of its own, opened anew, when there is one
  int fd = -1;  // what the log writes to
  Send send = Send::write;
};

// Returns how to log to `fd` without blocking: a regular file as it is; a
// socket with send(2); anything else opened anew through /proc/self/fd,
// non-blocking; where that fails, with a poll before each piece.
LogOutput logOutputFor(int fd);
