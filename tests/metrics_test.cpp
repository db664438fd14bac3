/*
 * Checks the text metricsText makes from a Metrics, and how MetricsFile puts that text into a
 * folder as cgpropagate.prom. The file tests work in a TempTree and follow one order: open names
 * the folder, then publish writes, its second argument forcing an attempt even when no value has
 * changed. An Error converts to true on failure, so ASSERT_FALSE around a call asks for success.
 * The last test gives othersCanChange an open folder with its path and compares the reason
 * returned.
 */
#include "metrics.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd.h"

#include "tree.h"

namespace {

// How many files `dir` holds (its snapshot gives each one's mode besides).
size_t files(const TempTree& dir) {
  // A path has two entries, its own and one ending in " @" for the mode; only the first kind
  // counts. Directories count as well.
  size_t n = 0;
  for (const auto& [name, what] : dir.snapshot()) n += name.ends_with(" @") ? 0 : 1;
  return n;
}

TEST(Metrics, EachValueUnderItsNameAndTheLatencyCumulative) {
  Metrics m;
  m.watching = false;
  m.watched = 7;
  m.lacking = 2;
  m.mends = 3;
  m.levelsWritten = 40;
  m.refusedNow = 1;
  m.refusals = 4;
  m.missed = 5;
  m.overflows = 6;
  m.lastMend = 1800000000;
  m.start = 1700000000;
  // Latencies go in as milliseconds and come out as seconds: 51 + 75 + 300 + 60000 = 60426 gives
  // the sum 60.426.
  m.observeLatency(51);    // the first bucket
  m.observeLatency(75);    // on a bound: in it
  m.observeLatency(300);   // 0.5
  m.observeLatency(60000); // past every bound: +Inf only
  const std::string text = metricsText(m);
  // Adjacent literals join into one string, so an entry of several lines also requires those lines
  // to follow each other directly.
  for (const char* line : {
           "# TYPE cgpropagate_watching gauge\ncgpropagate_watching 0\n",
           "cgpropagate_watched_cgroups 7\n",
           "cgpropagate_levels_lacking 2\n",
           "# TYPE cgpropagate_mends_total counter\ncgpropagate_mends_total 3\n",
           "cgpropagate_levels_written_total 40\n",
           "cgpropagate_levels_refused 1\n",
           "cgpropagate_refusals_total 4\n",
           "cgpropagate_missed_events_total 5\n",
           "cgpropagate_queue_overflows_total 6\n",
           "cgpropagate_last_mend_timestamp_seconds 1800000000\n",
           "cgpropagate_start_time_seconds 1700000000\n",
           "# TYPE cgpropagate_mend_latency_seconds histogram\n"
           "cgpropagate_mend_latency_seconds_bucket{le=\"0.075\"} 2\n"
           "cgpropagate_mend_latency_seconds_bucket{le=\"0.1\"} 2\n"
           "cgpropagate_mend_latency_seconds_bucket{le=\"0.25\"} 2\n"
           "cgpropagate_mend_latency_seconds_bucket{le=\"0.5\"} 3\n",
           "cgpropagate_mend_latency_seconds_bucket{le=\"10\"} 3\n"
           "cgpropagate_mend_latency_seconds_bucket{le=\"+Inf\"} 4\n"
           "cgpropagate_mend_latency_seconds_sum 60.426\n"
           "cgpropagate_mend_latency_seconds_count 4\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

TEST(MetricsFile, WrittenWhenAValueChangesOrAsAHeartbeat) {
  TempTree dir;
  MetricsFile file;
  ASSERT_FALSE(file.open(dir.root()));
  const std::string path = dir.root() + "/cgpropagate.prom";
  Metrics m;
  ASSERT_FALSE(file.publish(m, false));
  EXPECT_EQ(readAll(path), metricsText(m));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "the collector's user reads it";
  const ino_t first = st.st_ino;

  // Nothing changed: not written.
  ASSERT_FALSE(file.publish(m, false));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, first);

  // A heartbeat: written anew, by a rename (a new inode), no temporary left.
  ASSERT_FALSE(file.publish(m, true));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The old file still exists while its replacement is made, so the two cannot share an inode
  // number.
  EXPECT_NE(st.st_ino, first);
  EXPECT_EQ(files(dir), 1u) << "no temporary left beside it";

  ++m.mends;
  ASSERT_FALSE(file.publish(m, false));
  EXPECT_EQ(readAll(path), metricsText(m));
}

TEST(MetricsFile, AFolderThatIsNotThereYetIsTriedAgainAtEachLook) {
  TempTree dir;
  const std::string later = dir.at("later");
  MetricsFile file;
  // The failed open still leaves `file` knowing the folder: the publish calls below retry it
  // without another open.
  const Error err = file.open(later);
  EXPECT_TRUE(err);
  EXPECT_EQ(err.msg, "open " + later + ": no such file or directory");
  EXPECT_FALSE(file.publish(Metrics{}, false)) << "between looks: not tried";
  EXPECT_TRUE(file.failing()) << "and still failing";
  EXPECT_TRUE(file.publish(Metrics{}, true)) << "at a look: tried, and still not there";
  dir.dir("later");
  ASSERT_FALSE(file.publish(Metrics{}, true));
  EXPECT_FALSE(file.failing());
  EXPECT_EQ(readAll(later + "/cgpropagate.prom"), metricsText(Metrics{}));
}

TEST(MetricsFile, TheTemporaryIsMadeAnewWhateverItsFolderHolds) {
  TempTree dir;
  // At the names a temporary had or the file has: none opened or followed.
  dir.fifo("cgpropagate.prom.tmp");
  dir.file("victim", "theirs\n");
  dir.link("cgpropagate.prom", dir.at("victim"));
  MetricsFile file;
  ASSERT_FALSE(file.open(dir.root()));
  // Under 077 a creation mode of 0644 ends up as 0600, so creation alone cannot give the mode
  // checked below. The old mask returns before the assertion, which leaves the test on failure and
  // would pass 077 on to later tests.
  const mode_t umask = ::umask(077);
  const Error err = file.publish(Metrics{}, true);
  ::umask(umask);
  ASSERT_FALSE(err) << err.msg;
  struct stat st;
  // Not stat, which would follow a link left in place and report the victim, itself a regular
  // file.
  ASSERT_EQ(::lstat(dir.at("cgpropagate.prom").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "whatever the umask";
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(readAll(dir.at("victim")), "theirs\n");
  EXPECT_EQ(files(dir), 3u) << "the FIFO, the victim and the file: no temporary left";
}

TEST(MetricsFile, AFolderOthersCanChangeIsNamedWithWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another user";
  TempTree dir;
  dir.dir("m");
  dir.dir("up");
  // This folder is root's own with mode 0755, so the reason must come from its parent: the owner
  // of `up` could rename `m` away and put another there.
  dir.dir("up/m");
  ::chown(dir.at("up").c_str(), 65534, 65534);
  struct Case {
    std::string folder;
    mode_t mode;
    uid_t owner;
    std::string said;
  };
  const std::string m = dir.at("m");
  const Case cases[] = {
      {m, 0755, 0, ""},
      {m, 01777, 0, ""},  // sticky: no one renames what is not theirs
      {m, 0775, 0, m + " is writable by its group"},
      {m, 0757, 0, m + " is writable by others"},
      {m, 0755, 65534, m + " is owned by uid 65534"},
      {dir.at("up/m"), 0755, 0, dir.at("up") + " is owned by uid 65534"},
  };
  // Both mode and owner are set each time, because the first five cases share one folder and would
  // inherit what the previous one left.
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(c.folder.c_str(), c.owner, 0), 0);
    const Fd fd(::open(c.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(othersCanChange(fd.get(), c.folder), c.said) << c.folder << " mode " << std::oct << c.mode;
  }
}

}  // namespace
