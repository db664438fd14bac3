#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The operation whose failure an error reports. A report names it by the
// word opWord gives: a directory's listing (getdents64) as "read", an entry's
// examination (fstatat, no link followed) as "lstat".
enum class Op { none, open, read, list, write, close, stat };

// A routine's error value: a failure when `failed` is set, success otherwise.
struct Error {
  bool failed = false;
  std::string msg;                      // what the report says
  Op op = Op::none;
  int errnum = 0;                       // errno of the failed call, 0 when none
  std::vector<std::string> hints = {};  // "hint: ..." lines, made where it failed

  explicit operator bool() const { return failed; }
};

// A routine's result together with its error value.
template <class T>
struct Result {
  T value{};
  Error err;
};

// Returns the C library's text for `errnum`, lower-cased whole.
std::string describe(int errnum);

// Returns the word that reports name `op` by ("" for none).
std::string_view opWord(Op op);

// Every operation with its word, for the man page's test.
std::span<const std::pair<Op, std::string_view>> opWords();

// Returns the failure of `op` on `path`: "word path: description".
Error sysError(Op op, std::string_view path, int errnum);

// Returns the failure of a system call that concerns no file: "call: description".
Error callError(std::string_view call, int errnum);

// Returns `err` with `prefix` put before its message.
Error prefixError(std::string_view prefix, Error err);
