#include "log_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fd.h"
#include "log.h"

namespace {

std::string plainLine(const Entry& entry) { return entry.words + "\n"; }

bool nonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Fills `fd` until it would block, without blocking the test.
void fill(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, "x", 1) > 0) {
  }
  ::fcntl(fd, F_SETFL, flags);
}

std::string drain(int fd) {
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

// `log`, which writes to `w`: a full reader never holds it, the flags of
// `w` stay as they were, and the lines come whole once read.
void neverHeld(int r, int w, Log& log) {
  fill(w);
  for (int i = 0; i < 3000; ++i) log.say("a line that waits");  // returns: nothing blocks
  EXPECT_FALSE(nonBlocking(w)) << "the shared description's flags unchanged";
  drain(r);
  // Read as the log goes out: a socket takes a few hundred small sends at a time.
  std::string got;
  for (int i = 0; i < 100 && log.waiting(); ++i) {
    log.flush();
    got += drain(r);
  }
  EXPECT_NE(got.find("a line that waits\n"), std::string::npos);
  EXPECT_NE(got.find(" log lines dropped: standard error took none for a while\n"), std::string::npos);
}

TEST(LogOutput, APipeSharedWithOthersIsOpenedAnewAndLeftAsItWas) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const Fd r(ends[0]), w(ends[1]);
  const LogOutput out = logOutputFor(w.get());
  EXPECT_TRUE(out.own.valid());
  EXPECT_EQ(out.send, Send::write);
  EXPECT_TRUE(nonBlocking(out.fd)) << "its own description";
  Log log(out.fd, plainLine, Log::kMaxWaiting, out.send);
  neverHeld(r.get(), w.get(), log);
}

TEST(LogOutput, ASocketIsSentToWithoutWaiting) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const Fd r(ends[0]), w(ends[1]);
  const LogOutput out = logOutputFor(w.get());
  EXPECT_EQ(out.send, Send::socket);
  EXPECT_EQ(out.fd, w.get());
  Log log(out.fd, plainLine, Log::kMaxWaiting, out.send);
  neverHeld(r.get(), w.get(), log);
}

TEST(LogOutput, APipeThatCannotBeOpenedAnewWritesOnlyWhatPollAllows) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const Fd r(ends[0]), w(ends[1]);
  Log log(w.get(), plainLine, Log::kMaxWaiting, Send::pollFirst);
  neverHeld(r.get(), w.get(), log);
}

TEST(LogOutput, AFileIsWrittenAsItIs) {
  char name[] = "/tmp/log-output-XXXXXX";
  const Fd file(::mkstemp(name));
  ASSERT_TRUE(file.valid());
  ::unlink(name);
  const LogOutput out = logOutputFor(file.get());
  EXPECT_FALSE(out.own.valid());
  EXPECT_EQ(out.fd, file.get());
  EXPECT_EQ(out.send, Send::write);
}

}  // namespace
