/*
 * Checks how an Entry becomes one line of text or JSON, and how Log gets such lines into a pipe
 * that may be full or have no reader. The formatting tests compare returned strings alone. The
 * writing tests hand the write end of a Pipe to a Log, call say, then alternate drain and flush
 * and join what they read. Each declares its Pipe before its Log, so the descriptor is still there
 * for as long as the Log is.
 */
#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "fd.h"

namespace {

// The stamp must not begin with 'x': the tests that fill the pipe first skip the filler up to the
// first other byte and take the rest as the log's.
std::string stampedLine(const Entry& entry) { return "keep: " + entry.words + "\n"; }

// A pipe whose write end is non-blocking, as the keeper makes standard error.
struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    r = Fd(ends[0]);
    w = Fd(ends[1]);
    ::fcntl(w.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(r.get(), F_SETFL, O_NONBLOCK);
  }
  // Fills it until it takes nothing more.
  void fill() const {
    const std::string block(4096, 'x');
    while (::write(w.get(), block.data(), block.size()) > 0) {
    }
    // A non-blocking write of at most PIPE_BUF bytes, 4096 on Linux, goes in whole or fails, so
    // single bytes then use up whatever room is left.
    while (::write(w.get(), "x", 1) > 0) {
    }
  }
  std::string drain() const {
    std::string got;
    char buf[65536];
    // Ends when read fails on the empty pipe. The write end is still open, so no end of file
    // comes, and a blocking read end would hang here.
    for (ssize_t n; (n = ::read(r.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }
  Fd r, w;
};

TEST(Log, ANameStaysInsideItsLine) {
  struct Case {
    std::string words, line;
  };
  const Case cases[] = {
      {"a new cgroup /r/plain.slice", "a new cgroup /r/plain.slice"},
      {"a new cgroup /r/two\nlines.slice", "a new cgroup /r/two\\nlines.slice"},
      {"/r/cr\r.slice /r/tab\t.slice /r/del\x7f.slice", "/r/cr\\r.slice /r/tab\\x09.slice /r/del\\x7f.slice"},
      {"/r/back\\slash.slice", "/r/back\\\\slash.slice"},  // so that an escape cannot be forged
      // The edges of the control range, and the bytes just past them.
      {"/r/\x01\x1f\x20\x7e\x7f\x80.slice", "/r/\\x01\\x1f ~\\x7f\x80.slice"},
      {"/r/\"quote\" \xff\xfe.slice", "/r/\"quote\" \xff\xfe.slice"},  // other bytes as they are
  };
  for (const Case& c : cases) EXPECT_EQ(oneLine(c.words), c.line) << c.words;
}

TEST(Log, JsonIsOneValidObjectWhateverTheName) {
  struct Case {
    std::string words, message;  // the message as it stands between the quotes
  };
  const Case cases[] = {
      {"a new cgroup /r/plain.slice", "a new cgroup /r/plain.slice"},
      {"/r/two\nlines", "/r/two\\\\nlines"},           // the text's escape, its backslash escaped for JSON
      {"/r/\"quote\"", "/r/\\\"quote\\\""},
      {"/r/back\\slash", "/r/back\\\\\\\\slash"},
      {"/r/caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "/r/caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // UTF-8 as it is
      {"/r/\xff\xc3(\xed\xa0\x80\xe2\x82", "/r/\\\\xff\\\\xc3(\\\\xed\\\\xa0\\\\x80\\\\xe2\\\\x82"},  // not UTF-8: \xHH
  };
  // A backslash in a name comes out as four: the text's escape doubles it, then JSON's doubles
  // both. A quote is escaped once, as the text form leaves it alone.
  for (const Case& c : cases) {
    EXPECT_EQ(jsonLine(Entry{.words = c.words}, "T"), "{\"time\":\"T\",\"level\":\"info\",\"message\":\"" + c.message + "\"}\n")
        << c.words;
  }
}

TEST(Log, JsonGivesTheFieldsBesideTheWords) {
  const Entry mend{.words = "mended 2 levels lacking cpu io, after x",
                   .level = Level::warning,
                   .fields = {{"cause", std::string("a\nb")},
                              {"levels", uint64_t{2}},
                              {"controllers", std::vector<std::string>{"cpu", "io"}}}};
  // A string field gets the same two escapes as the message, a number stands bare, and a list
  // becomes an array; the fields keep the order they were given in.
  EXPECT_EQ(jsonLine(mend, "2027-01-03T00:00:00.000Z"),
            "{\"time\":\"2027-01-03T00:00:00.000Z\",\"level\":\"warning\",\"message\":\"mended 2 levels lacking cpu io, "
            "after x\",\"cause\":\"a\\\\nb\",\"levels\":2,\"controllers\":[\"cpu\",\"io\"]}\n");
  // The text form carries the words alone, without the fields.
  EXPECT_EQ(textLine(mend, "T"), "T cgpropagate-keep: mended 2 levels lacking cpu io, after x\n");
}

TEST(Log, WritesLinesAtOnce) {
  Pipe p;
  Log log(p.w.get(), stampedLine);
  log.say("one");
  log.say("two");
  EXPECT_FALSE(log.waiting());
  EXPECT_EQ(p.drain(), "keep: one\nkeep: two\n");
}

TEST(Log, AFullPipeNeverHoldsItAndNothingIsCut) {
  Pipe p;
  p.fill();
  // At most 3 lines wait: a, b and c are kept, while d and e are only counted, which gives the 2
  // in the notice.
  Log log(p.w.get(), stampedLine, 3);
  for (const char* words : {"a", "b", "c", "d", "e"}) log.say(words);  // returns at once
  EXPECT_TRUE(log.waiting());
  std::string got;
  // Draining comes first, since flush can write only where there is room. The bound of 100 ends
  // the test if the log never empties.
  for (int i = 0; i < 100 && log.waiting(); ++i) {
    got += p.drain();
    log.flush();
  }
  got += p.drain();
  EXPECT_FALSE(log.waiting());
  const std::string tail = got.substr(got.find_first_not_of('x'));
  EXPECT_EQ(tail, "keep: a\nkeep: b\nkeep: c\nkeep: 2 log lines dropped: standard error took none for a while\n");
  // Once the notice is out, the next line goes straight through and the old count is not told
  // again.
  log.say("f");
  EXPECT_EQ(p.drain(), "keep: f\n");
}

TEST(Log, APartWrittenLineIsFinishedFirst) {
  Pipe p;
  p.fill();
  // Room for a few bytes of the next line only.
  char buf[5];
  ASSERT_EQ(::read(p.r.get(), buf, sizeof buf), 5);
  Log log(p.w.get(), stampedLine);
  log.say("first line");
  log.say("second");
  // However the first line is split among these writes, the joined reads must hold it in one
  // piece, ahead of the second.
  std::string got = p.drain();
  log.flush();
  got += p.drain();
  log.flush();
  got += p.drain();
  EXPECT_EQ(got.substr(got.find_first_not_of('x')), "keep: first line\nkeep: second\n");
}

TEST(Log, AReaderGoneLosesTheLinesNotTheWriter) {
  // By default SIGPIPE would kill the test at the first write to a pipe without a reader; ignored,
  // it lets the write fail with EPIPE instead.
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  p.r.close();
  Log log(p.w.get(), stampedLine);
  log.say("lost");
  EXPECT_FALSE(log.waiting());
  ::signal(SIGPIPE, old);
}

}  // namespace
