/*
 * Publishes metrics text into temporary folders through a PublishedFile and checks the file on
 * disk: its content, mode, inode and neighbours. A test opens the file on a folder first, then
 * calls publish with the text and a flag that asks for a write even if nothing changed. The last
 * test stands apart: it asks othersCanChange about folders with various modes and owners, and
 * needs root to set them up.
 */
#include "published_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd.h"
#include "metrics.h"

#include "tree.h"

namespace {

// How many files `dir` holds (its snapshot gives each one's mode besides).
size_t files(const TempTree& dir) {
  size_t n = 0;
  for (const auto& [name, what] : dir.snapshot()) n += name.ends_with(" @") ? 0 : 1;
  return n;
}

TEST(PublishedFile, WrittenWhenAValueChangesOrAsAHeartbeat) {
  TempTree dir;
  PublishedFile file{std::string(kMetricsFile)};
  ASSERT_FALSE(file.open(dir.root()));
  const std::string path = dir.root() + "/cgpropagate.prom";
  Metrics m;
  ASSERT_FALSE(file.publish(metricsText(m), false));
  EXPECT_EQ(readAll(path), metricsText(m));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "the collector's user reads it";
  // The text is the same in the next two publishes, so only the inode number can show whether a
  // write took place.
  const ino_t first = st.st_ino;

  // Nothing changed: not written.
  ASSERT_FALSE(file.publish(metricsText(m), false));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, first);

  // A heartbeat: written anew, by a rename (a new inode), no temporary left.
  ASSERT_FALSE(file.publish(metricsText(m), true));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, first);
  EXPECT_EQ(files(dir), 1u) << "no temporary left beside it";

  ++m.mends;
  ASSERT_FALSE(file.publish(metricsText(m), false));
  EXPECT_EQ(readAll(path), metricsText(m));
}

TEST(PublishedFile, AFolderThatIsNotThereYetIsTriedAgainAtEachLook) {
  TempTree dir;
  const std::string later = dir.at("later");
  PublishedFile file{std::string(kMetricsFile)};
  // The failed open is no dead end: the object keeps the folder's path, and a later publish with
  // true opens it.
  const Error err = file.open(later);
  EXPECT_TRUE(err);
  EXPECT_EQ(err.msg, "open " + later + ": no such file or directory");
  // No error here does not mean the text was written, so a caller learns of the standing failure
  // from failing().
  EXPECT_FALSE(file.publish(metricsText(Metrics{}), false)) << "between looks: not tried";
  EXPECT_TRUE(file.failing()) << "and still failing";
  EXPECT_TRUE(file.publish(metricsText(Metrics{}), true)) << "at a look: tried, and still not there";
  dir.dir("later");
  ASSERT_FALSE(file.publish(metricsText(Metrics{}), true));
  EXPECT_FALSE(file.failing());
  EXPECT_EQ(readAll(later + "/cgpropagate.prom"), metricsText(Metrics{}));
}

TEST(PublishedFile, TheTemporaryIsMadeAnewWhateverItsFolderHolds) {
  TempTree dir;
  // At the names a temporary had or the file has: none opened or followed.
  dir.fifo("cgpropagate.prom.tmp");
  dir.file("victim", "theirs\n");
  // The published name starts as a link to another file. Publishing must replace the link itself;
  // writing through it would overwrite the victim.
  dir.link("cgpropagate.prom", dir.at("victim"));
  PublishedFile file{std::string(kMetricsFile)};
  ASSERT_FALSE(file.open(dir.root()));
  // This mask would cut a mode of 0644 given at creation to 0600, which the collector's user could
  // not read. It is put back before the first assertion, since a failing one returns early and
  // would leave it to later tests.
  const mode_t umask = ::umask(077);
  const Error err = file.publish(metricsText(Metrics{}), true);
  ::umask(umask);
  ASSERT_FALSE(err) << err.msg;
  struct stat st;
  // lstat looks at the name itself, where stat would follow a link left in place and report the
  // victim as a regular file.
  ASSERT_EQ(::lstat(dir.at("cgpropagate.prom").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "whatever the umask";
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(readAll(dir.at("victim")), "theirs\n");
  EXPECT_EQ(files(dir), 3u) << "the FIFO, the victim and the file: no temporary left";
}

TEST(PublishedFile, AFolderOthersCanChangeIsNamedWithWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another user";
  TempTree dir;
  dir.dir("m");
  dir.dir("up");
  dir.dir("up/m");
  ::chown(dir.at("up").c_str(), 65534, 65534);
  struct Case {
    std::string folder;
    mode_t mode;
    uid_t owner;
    std::string said;
  };
  const std::string m = dir.at("m");
  // The last case has a folder that is root's own with mode 0755, yet its parent belongs to
  // another user, who can rename what the parent holds; so the answer names the parent.
  const Case cases[] = {
      {m, 0755, 0, ""},
      {m, 01777, 0, ""},  // sticky: no one renames what is not theirs
      {m, 0775, 0, m + " is writable by its group"},
      {m, 0757, 0, m + " is writable by others"},
      {m, 0755, 65534, m + " is owned by uid 65534"},
      {dir.at("up/m"), 0755, 0, dir.at("up") + " is owned by uid 65534"},
  };
  for (const Case& c : cases) {
    // Five cases share one folder, so each round sets mode and owner afresh and does not depend on
    // the round before.
    ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(c.folder.c_str(), c.owner, 0), 0);
    const Fd fd(::open(c.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(othersCanChange(fd.get(), c.folder), c.said) << c.folder << " mode " << std::oct << c.mode;
  }
}

}  // namespace
