/*
 * Turns an errno into one lower-case message line and keeps the number beside it, since the hint
 * rules match on the number and operation, not the text.
 */
#include "error.h"

#include <cstring>

namespace {

// Op::none has no entry, so opWord falls through to "".
constexpr std::pair<Op, std::string_view> kOpWords[] = {
    {Op::open, "open"}, {Op::read, "read"},   {Op::list, "read"},
    {Op::write, "write"}, {Op::close, "close"}, {Op::stat, "lstat"},
};

}  // namespace

std::string_view opWord(Op op) {
  for (const auto& [o, word] : kOpWords) {
    if (o == op) return word;
  }
  return "";
}

std::span<const std::pair<Op, std::string_view>> opWords() { return kOpWords; }

std::string describe(int errnum) {
  std::string text = strerror(errnum);
  // Changes ASCII letters only, whatever the locale.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Error sysError(Op op, std::string_view path, int errnum) {
  Error err;
  err.failed = true;
  err.msg.append(opWord(op)).append(" ").append(path).append(": ").append(describe(errnum));
  err.op = op;
  err.errnum = errnum;
  return err;
}

Error callError(std::string_view call, int errnum) {
  // `op` stays Op::none, so no hint rule that lists operations takes this error.
  Error err;
  err.failed = true;
  err.msg.append(call).append(": ").append(describe(errnum));
  err.errnum = errnum;
  return err;
}

Error prefixError(std::string_view prefix, Error err) {
  err.msg.insert(0, prefix);
  return err;
}
