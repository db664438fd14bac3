#include "fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// An owner that is handed another descriptor closes its own first: a
// swap would keep it open in the moved-from owner until that one went.
TEST(Fd, MoveAssignmentClosesWhatItHeld) {
  const int first = ::open("/", O_RDONLY | O_CLOEXEC), second = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(isOpen(first) && isOpen(second));
  Fd a(first), b(second);
  a = std::move(b);
  EXPECT_FALSE(isOpen(first));
  EXPECT_EQ(a.get(), second);
  EXPECT_FALSE(b.valid());  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  a = Fd();
  EXPECT_FALSE(isOpen(second));
}

}  // namespace
