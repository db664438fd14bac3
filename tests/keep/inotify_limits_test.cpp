#include "inotify_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>

#include "child.h"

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

TEST(InotifyLimits, ALimitThatAllowsWhatIsNeededMayBeAnOuterNamespaces) {
  struct Case {
    const char* host;
    const char* ns;
    unsigned long long needs;
    bool nested;
    bool outer;  // whether a namespace above is named besides
  };
  const Case cases[] = {
      {"1048576", "100000", 6, true, true},     // both allow 6: one above this one was hit
      {"1048576", "3", 6, true, false},         // this one's own is plainly hit
      {"4", "100000", 6, true, false},          // the host's is
      {"1048576", "6", 6, true, true},          // exactly what it needs: still allowed
      {"1048576", "100000", 6, false, false},   // no namespace above the first
      {"unknown", "100000", 6, true, true},
      {"unknown", "unknown", 6, true, false},
  };
  const std::string outer = ", or the same limit of a user namespace above this one, which cannot be read from here";
  for (const Case& c : cases) {
    EXPECT_EQ(limitHitNeeding("fs.x", c.host, "user.y", c.ns, c.needs, c.nested),
              limitHit("fs.x", c.host, "user.y", c.ns) + (c.outer ? outer : ""))
        << c.host << " " << c.ns << " " << c.needs << " " << c.nested;
  }
}

// EMFILE is the descriptor limit where every descriptor under it is in
// use, and the instance limit otherwise.
TEST(InotifyLimits, TooManyOpenFilesNamesTheLimitThatWasHit) {
  const std::string got = inChild([] {
    const rlimit three{3, 3};
    if (::setrlimit(RLIMIT_NOFILE, &three) != 0) return std::string("cannot set the limit");
    return watchFailure(EMFILE, 5);
  });
  EXPECT_EQ(got, "the limit of open files (RLIMIT_NOFILE: ulimit -n, LimitNOFILE=) is 3, and all are in use");
  EXPECT_NE(watchFailure(EMFILE, 5).find("max_user_instances"), std::string::npos) << watchFailure(EMFILE, 5);
}

TEST(InotifyLimits, OtherFailuresAreSaidAsTheyAre) {
  EXPECT_EQ(watchFailure(ENAMETOOLONG, 3), "inotify: file name too long");
}

}  // namespace
