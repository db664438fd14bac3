#include "error.h"

#include <cstring>

std::string describe(int errnum) {
  std::string text = strerror(errnum);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Error sysError(std::string_view op, std::string_view path, int errnum) {
  Error err;
  err.msg.append(op).append(" ").append(path).append(": ").append(describe(errnum));
  err.errnum = errnum;
  err.path = path;
  return err;
}

Error prefixError(std::string_view prefix, Error err) {
  err.msg.insert(0, prefix);
  return err;
}
