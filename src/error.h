#pragma once

#include <string>
#include <string_view>
#include <vector>

// The system call whose failure an error reports.
enum class Op { none, open, read, write, close, lstat };

// A failure as the tool reports it. An empty `msg` means success.
struct Error {
  std::string msg;
  Op op = Op::none;
  int errnum = 0;                  // errno of the failed call, 0 when none
  std::vector<std::string> hints;  // "hint: ..." lines, made where it failed

  explicit operator bool() const { return !msg.empty(); }
};

// A routine's result together with its error value.
template <class T>
struct Result {
  T value{};
  Error err;
};

// Returns the C library's text for `errnum`, lower-cased whole.
std::string describe(int errnum);

// Returns the error of system call `op` on `path`: "op path: description".
Error sysError(Op op, std::string_view path, int errnum);

// Returns `err` with `prefix` put before its message.
Error prefixError(std::string_view prefix, Error err);
