/*
 * Builds error values whose text is for the reader while the operation and errno stay available
 * for choosing hints.
 */
#include "error.h"

#include <cstring>

namespace {

std::string_view word(Op op) {
  switch (op) {
    case Op::open: return "open";
    case Op::read: return "read";
    case Op::write: return "write";
    case Op::close: return "close";
    case Op::lstat: return "lstat";
    case Op::none: break;
  }
  return "";
}

}  // namespace

std::string describe(int errnum) {
  // Copied at once, since strerror may reuse its buffer.
  std::string text = strerror(errnum);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Error sysError(Op op, std::string_view path, int errnum) {
  Error err;
  err.msg.append(word(op)).append(" ").append(path).append(": ").append(describe(errnum));
  err.op = op;
  err.errnum = errnum;
  return err;
}

// Pass only a failure: a prefix on an empty message would turn success into an error.
Error prefixError(std::string_view prefix, Error err) {
  err.msg.insert(0, prefix);
  return err;
}
