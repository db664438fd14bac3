#pragma once

#include <cstdio>
#include <string>

// Redirects standard error to a temporary file for its lifetime.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Returns what was written to standard error so far.
  std::string text() const;

 private:
  int saved_;
  FILE* file_;
};
