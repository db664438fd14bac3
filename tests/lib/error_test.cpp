/*
 * Checks that sysError joins operation, path and lower-cased description into one message while
 * keeping the errno and operation as fields.
 */
#include "error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(SysError, NamesOperationPathAndLowerCaseDescription) {
  const struct {
    int errnum;
    std::string msg;
  } cases[] = {
      {ENOENT, "open /p: no such file or directory"},
      {ELOOP, "open /p: too many levels of symbolic links"},
      {EIO, "open /p: input/output error"},
      {EBUSY, "open /p: device or resource busy"},
      {EOPNOTSUPP, "open /p: operation not supported"},
      // Every capital, not the first alone.
      {EREMOTEIO, "open /p: remote i/o error"},
      {ENOTRECOVERABLE, "open /p: state not recoverable"},
  };
  // One operation and path serve all rows, so only the description varies between them.
  for (const auto& c : cases) {
    const Error err = sysError(Op::open, "/p", c.errnum);
    EXPECT_EQ(err.msg, c.msg);
    EXPECT_EQ(err.errnum, c.errnum);
    EXPECT_EQ(err.op, Op::open);
  }
  // The prefix goes in front as given, its colon and space included.
  EXPECT_EQ(prefixError("failed: ", sysError(Op::read, "/q", EIO)).msg, "failed: read /q: input/output error");
}

}  // namespace
