/*
 * Writes cgroup.controllers files into temporary trees, loads them through loadControllers and
 * compares the names and the error text with what is expected. loaded() is the way in for the
 * tests that read a file: it flattens the result into a plain list and passes the message on.
 * Trimming is also tested on strings alone, through trimSpace, and the last test goes the other
 * way, from names to the line fmtControllers makes. The size test loads a regular file first and
 * then a loop device, which needs root; without one it skips that second round.
 */
#include "controllers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "file.h"
#include "tree.h"

namespace {

using NameList = std::vector<std::string>;
using namespace std::string_literals;
using namespace std::string_view_literals;

// The names that `cgroupPath`'s controllers file gives, or its error.
NameList loaded(const std::string& cgroupPath, std::string* err = nullptr) {
  const Result<Controllers> res = loadControllers(cgroupPath);
  // The message is copied on success too, as "", so a caller that reuses one string sees no text
  // left over from an earlier failure.
  if (err != nullptr) *err = res.err.msg;
  return {res.value.names.begin(), res.value.names.end()};
}

struct LoadCase {
  // A std::string rather than a char pointer, because one case holds a NUL byte in the middle of a
  // name.
  std::string content;
  NameList names;
};

TEST(LoadControllers, TrimsAndSplitsTheFile) {
  // White space goes from the ends, then the rest is cut at every single space: "cpu  io" gives
  // three names, the middle one empty, and an empty file gives one empty name, not none. A tab
  // inside splits nothing. The literals are broken after hex escapes because the 'c' of "cpu" is
  // itself a hex digit and would be read into the escape.
  const LoadCase cases[] = {
      {"cpu io memory pids\n", {"cpu", "io", "memory", "pids"}},
      {"  cpu io\t \n", {"cpu", "io"}},
      {"\tcpu io\r\n", {"cpu", "io"}},
      {"\v\fcpu\n\n", {"cpu"}},
      {"cpu  io\n", {"cpu", "", "io"}},
      {"cpu io \n", {"cpu", "io"}},
      {"", {""}},
      {" \t\r\n\v\f", {""}},
      {"cpu\tio\n", {"cpu\tio"}},
      {"cpu\0io\n"s, {"cpu\0io"s}},
      {"cpu\x1fio\x1c", {"cpu\x1fio\x1c"}},
      // Unicode White_Space in UTF-8 goes at both ends, and only there.
      {"\xC2\x85" "cpu io" "\xC2\xA0", {"cpu", "io"}},
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A" "cpu" "\xE2\x80\xA8\xE2\x80\xA9\n", {"cpu"}},
      {"\xE2\x80\xAF\xE2\x81\x9F" "cpu" "\xE3\x80\x80", {"cpu"}},
      {" \xC2\xA0 cpu \xC2\xA0 ", {"cpu"}},
      {"cpu\xC2\xA0io", {"cpu\xC2\xA0io"}},
      {"a\xC2\x85 b", {"a\xC2\x85", "b"}},
      // Bytes that are not valid UTF-8 white space stay.
      {"\x85" "cpu" "\xA0", {"\x85" "cpu" "\xA0"}},
      {"\xC0\xA0" "cpu", {"\xC0\xA0" "cpu"}},
      {"\xED\xA0\x80" "cpu", {"\xED\xA0\x80" "cpu"}},
      {"\xE2\x80" "cpu", {"\xE2\x80" "cpu"}},
      {"cpu" "\xF0\xE2\x80\x80", {"cpu" "\xF0"}},
      // Zero-width space and the byte-order mark are not white space.
      {"\xE2\x80\x8B" "cpu" "\xEF\xBB\xBF", {"\xE2\x80\x8B" "cpu" "\xEF\xBB\xBF"}},
  };
  for (const LoadCase& c : cases) {
    TempTree tree;
    tree.file("cgroup.controllers", c.content);
    std::string err;
    EXPECT_EQ(loaded(tree.root(), &err), c.names) << "content: " << testing::PrintToString(c.content);
    EXPECT_EQ(err, "");
  }
}

// Every Unicode White_Space code point, alone at either end and at both.
TEST(LoadControllers, TrimsEveryWhiteSpaceCodePoint) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                             0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Encodes up to three bytes, enough for U+3000, the highest in the list. U+0085 becomes C2 85
  // (0x85 >> 6 is 2, the low six bits are 5), and U+2028 becomes E2 80 A8.
  const auto utf8 = [](char32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  for (const char32_t c : spaces) {
    const std::string sp = utf8(c);
    for (const std::string& text : {sp + "cpu", "cpu" + sp, sp + "cpu" + sp}) {
      EXPECT_EQ(trimSpace(text), "cpu") << "U+" << std::hex << static_cast<unsigned>(c) << " in "
                                        << testing::PrintToString(text);
    }
  }
}

TEST(LoadControllers, ReadsPastTheFirstBuffer) {
  TempTree tree;
  NameList names;
  std::string content;
  // The names, the spaces between them and the newline come to 28,890 bytes, and the comparison
  // holds the order of the names as well as their number.
  for (int i = 0; i < 5000; ++i) {
    names.push_back(std::string("c").append(std::to_string(i)));
    if (i > 0) content += ' ';
    content += names.back();
  }
  tree.file("cgroup.controllers", content + "\n");
  EXPECT_EQ(loaded(tree.root()), names);
}

// A block device holding `content`, read-only on a loop device, as a file
// that gives no size (as cgroupfs gives none) and ends.
class LoopDevice {
 public:
  LoopDevice(const TempTree& tree, const std::string& name, const std::string& content) {
    tree.file(name + ".img", content);
    // With 2>&1 the pipe carries either the device's path or losetup's complaint, which then ends
    // up in why_.
    const std::string cmd = "losetup --find --show --read-only '" + tree.at(name + ".img") + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[256] = {};
    const size_t n = p != nullptr ? std::fread(buf, 1, sizeof buf - 1, p) : 0;
    const int status = p != nullptr ? ::pclose(p) : -1;
    const std::string out(buf, n);
    // A constructor that fails leaves device_ empty, so the destructor detaches nothing and
    // nodeAt() gives the reason.
    if (status != 0 || !out.starts_with("/dev/")) {
      why_ = "no loop device: " + out;
      return;
    }
    device_ = out.substr(0, out.find('\n'));
  }
  ~LoopDevice() {
    if (!device_.empty()) (void)!std::system(("losetup -d '" + device_ + "'").c_str());
  }
  // Each object owns one attached device; a copy would detach it a second time.
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // Makes `path` the device's node; returns why it cannot, or "".
  std::string nodeAt(const std::string& path) const {
    struct stat st;
    if (!why_.empty()) return why_;
    // errno belongs to whichever call failed, since mknod is not tried after a failed stat. The
    // node must not exist yet.
    if (::stat(device_.c_str(), &st) != 0 || ::mknod(path.c_str(), S_IFBLK | 0444, st.st_rdev) != 0) {
      return "mknod: " + std::string(std::strerror(errno));
    }
    return "";
  }

 private:
  std::string device_, why_;
};

// A file that never ends must not take all memory: the read stops at 64 MiB,
// whether or not the file system gives the file's size.
TEST(LoadControllers, TakesAtMostSixtyFourMebibytes) {
  for (const bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "a file with its size" : "a file with no size");
    // The skip leaves the whole test, not just this round, so the sized round comes first and has
    // run by then.
    if (!sized && ::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
    TempTree tree;
    tree.dir("fits");
    tree.dir("over");
    std::string content(kMaxFileSize, 'x');
    // A device's size is whole sectors: the least over is 512 bytes more.
    const std::string more(sized ? 1 : 512, 'x');
    // Declared after tree, so the devices are detached before tree is destroyed.
    std::unique_ptr<LoopDevice> fitsDev, overDev;
    if (sized) {
      tree.file("fits/cgroup.controllers", content);
      tree.file("over/cgroup.controllers", content + more);
    } else {
      fitsDev = std::make_unique<LoopDevice>(tree, "fits", content);
      overDev = std::make_unique<LoopDevice>(tree, "over", content + more);
      for (const auto& [dev, dir] : {std::pair{fitsDev.get(), "fits"}, std::pair{overDev.get(), "over"}}) {
        if (const std::string why = dev->nodeAt(tree.at(std::string(dir) + "/cgroup.controllers")); !why.empty()) {
          GTEST_SKIP() << why;
        }
      }
    }
    content = std::string();
    std::string err;
    const NameList fits = loaded(tree.at("fits"), &err);
    EXPECT_EQ(err, "");
    // Stops here on any other count, since the next line indexes the first name.
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_EQ(fits[0].size(), kMaxFileSize);
    EXPECT_TRUE(loaded(tree.at("over"), &err).empty());
    EXPECT_EQ(err, "failed to read cgroup.controllers: read " + tree.at("over/cgroup.controllers") + ": file too large");
  }
}

TEST(LoadControllers, TrailingSlashReadsTheSameFile) {
  TempTree tree;
  tree.file("cg/cgroup.controllers", "cpu\n");
  EXPECT_EQ(loaded(tree.at("cg/")), NameList{"cpu"});
  EXPECT_EQ(loaded(tree.at("cg//./")), NameList{"cpu"});
}

TEST(LoadControllers, ReportsTheFailingOperation) {
  TempTree tree;
  tree.dir("nofile");
  tree.dir("isdir/cgroup.controllers");
  // The first path ends in a slash, yet its message shows a single one. In the last case a
  // directory takes the file's name: opening it for reading works and the read fails, so the
  // message names the read.
  const struct {
    std::string dir;
    std::string msg;
  } cases[] = {
      {tree.at("nofile/"), "failed to read cgroup.controllers: open " + tree.at("nofile/cgroup.controllers") +
                               ": no such file or directory"},
      {tree.at("gone"), "failed to read cgroup.controllers: open " + tree.at("gone/cgroup.controllers") +
                            ": no such file or directory"},
      {tree.at("isdir"), "failed to read cgroup.controllers: read " + tree.at("isdir/cgroup.controllers") +
                             ": is a directory"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_TRUE(loaded(c.dir, &err).empty());
    EXPECT_EQ(err, c.msg);
  }
}

TEST(FmtControllers, FormsTheEnableLine) {
  // Every name gets a plus sign, one space goes between names and a newline ends the line. An
  // empty name leaves a bare "+", whereas no names at all leave the newline alone.
  const struct {
    Names names;
    std::string line;
  } cases[] = {
      {splitNames("cpu io memory pids"), "+cpu +io +memory +pids\n"},
      {splitNames("cpu  io"), "+cpu + +io\n"},
      {splitNames(""), "+\n"},
      {splitNames(" "), "+ +\n"},
      {Names(), "\n"},
      {splitNames("a\0b \xff"sv), "+a\0b +\xff\n"s},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtControllers(c.names), c.line);
}

}  // namespace
