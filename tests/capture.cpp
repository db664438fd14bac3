/*
 * Swaps descriptor 2 for a temporary file, which can be read back at any time, and restores the
 * saved one on destruction.
 */
#include "capture.h"

#include <unistd.h>

StderrCapture::StderrCapture() : saved_(dup(STDERR_FILENO)), file_(tmpfile()) {
  dup2(fileno(file_), STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  fclose(file_);
}

std::string StderrCapture::text() const {
  std::string out;
  char buf[4096];
  for (off_t off = 0;;) {
    // pread leaves alone the offset that descriptor 2 shares, so later writes still land at the
    // end.
    const ssize_t n = pread(fileno(file_), buf, sizeof buf, off);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
}
