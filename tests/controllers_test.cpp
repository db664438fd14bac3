/*
 * Checks how a cgroup.controllers file becomes a list of names, and how names become the enable
 * line. The load tests write files into a temporary tree and read them back through one helper,
 * which turns the result into plain strings and hands out the error text apart. The line test
 * touches no files.
 */
#include "controllers.h"

#include <gtest/gtest.h>

#include "file.h"
#include "tree.h"

namespace {

using NameList = std::vector<std::string>;
using namespace std::string_literals;
using namespace std::string_view_literals;

// The names that `cgroupPath`'s controllers file gives, or its error.
NameList loaded(const std::string& cgroupPath, std::string* err = nullptr) {
  const Result<Controllers> res = loadControllers(cgroupPath);
  if (err != nullptr) *err = res.err.msg;
  // Copies the names into strings of their own, because `res` ends with this call.
  return {res.value.names.begin(), res.value.names.end()};
}

struct LoadCase {
  std::string content;
  NameList names;
};

TEST(LoadControllers, TrimsAndSplitsTheFile) {
  // Trimming comes first, then each single space splits. So "cpu io \n" ends without an empty
  // name, while "cpu  io" has one in the middle, and an empty file gives one empty name, not none.
  // Tabs and NULs inside a name stay in it.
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

TEST(LoadControllers, ReadsPastTheFirstBuffer) {
  TempTree tree;
  NameList names;
  std::string content;
  // The names c0 to c4999 take 23,890 bytes and the spaces between them 4,999, so the file has
  // 28,890 with its newline. Comparing whole lists shows a name lost, doubled or cut where two
  // reads meet.
  for (int i = 0; i < 5000; ++i) {
    names.push_back(std::string("c").append(std::to_string(i)));
    if (i > 0) content += ' ';
    content += names.back();
  }
  tree.file("cgroup.controllers", content + "\n");
  EXPECT_EQ(loaded(tree.root()), names);
}

// A file that never ends must not take all memory: the read stops at 64 MiB.
TEST(LoadControllers, TakesAtMostSixtyFourMebibytes) {
  TempTree tree;
  std::string content(kMaxFileSize, 'x');
  tree.file("fits/cgroup.controllers", content);
  // The limit itself still fits; one byte more must fail.
  content += 'x';
  tree.file("over/cgroup.controllers", content);
  content.clear();
  std::string err;
  const NameList fits = loaded(tree.at("fits"), &err);
  EXPECT_EQ(err, "");
  // Without white space the whole file is one name, so its size shows that nothing was cut.
  // ASSERT, since the next line indexes the list.
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_EQ(fits[0].size(), kMaxFileSize);
  EXPECT_TRUE(loaded(tree.at("over"), &err).empty());
  EXPECT_EQ(err, "failed to read cgroup.controllers: read " + tree.at("over/cgroup.controllers") + ": file too large");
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
  // A directory can be opened read-only, but reading it fails, so this case expects "read" in the
  // message where the others have "open".
  tree.dir("isdir/cgroup.controllers");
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
  const struct {
    Names names;
    // An empty name still gets its plus sign: splitNames("") holds one and gives "+\n", while
    // Names() holds none and gives "\n". The sv and s suffixes keep the bytes after the NUL.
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
