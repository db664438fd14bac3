#include "inotify_limits.h"

#include <gtest/gtest.h>

namespace {

TEST(InotifyLimits, TheSmallerOfTheNestedValuesCounts) {
  struct Case {
    const char* host;
    const char* ns;
    const char* says;
  };
  const Case cases[] = {
      {"8192", "8192", "fs.x is 8192"},     // outside a user namespace the two are one
      {"8192", "3", "user.y is 3"},         // the namespace's own is lower
      {"100", "8192", "fs.x is 100"},       // the host's is lower: it is the one hit
      {"unknown", "3", "user.y is 3"},
      {"100", "unknown", "fs.x is 100"},
      {"unknown", "unknown", "fs.x is unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(limitHit("fs.x", c.host, "user.y", c.ns), c.says) << c.host << " " << c.ns;
}

TEST(InotifyLimits, OtherFailuresAreSaidAsTheyAre) {
  EXPECT_EQ(watchFailure(ENAMETOOLONG, 3), "inotify: file name too long");
}

}  // namespace
