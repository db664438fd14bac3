/*
 * Compares the path helpers' results with literal strings, and a failing table row prints its
 * input.
 */
#include "path.h"

#include <gtest/gtest.h>

namespace {

// A ".." cancels the name before it; with none left it vanishes at the root but stays in a
// relative path, so "a/../.." gives "..".
TEST(Path, CleansLexically) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "."},         {"/", "/"},          {"//a//b//", "/a/b"}, {"a/./b/.", "a/b"},
      {"a/b/../c", "a/c"}, {"/../a", "/a"},   {"/..", "/"},         {"../a/..", ".."},
      {"a/../..", ".."}, {"a/..", "."},       {"./", "."},          {"/a/b/../../..", "/"},
      {"../..", "../.."}, {"../../a/../b", "../../b"}, {"./../.", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

// The joined path comes out clean too: "a/.." with "f" gives "f".
TEST(Path, JoinsWithOneSlash) {
  const struct {
    std::string dir, out;
  } cases[] = {
      {"/sys/fs/cgroup/kubepods.slice", "/sys/fs/cgroup/kubepods.slice/f"},
      {"/sys/fs/cgroup/kubepods.slice/", "/sys/fs/cgroup/kubepods.slice/f"},
      {"/", "/f"},
      {"", "f"},
      {".", "f"},
      {"a/..", "f"},
      {"../x", "../x/f"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.dir, "f"), c.out) << c.dir;
}

TEST(Path, SplitsBaseAndDirectory) {
  EXPECT_EQ(baseName("/a/b/cgroup.procs"), "cgroup.procs");
  EXPECT_EQ(baseName("name"), "name");
  EXPECT_EQ(dirName("/a/b/cgroup.procs"), "/a/b");
  // Cutting at the last slash would leave nothing here, so the root keeps its slash.
  EXPECT_EQ(dirName("/f"), "/");
  EXPECT_EQ(dirName("f"), ".");
}

}  // namespace
