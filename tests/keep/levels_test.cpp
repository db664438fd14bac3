#include "levels.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tree.h"

namespace {

const Controllers kLine = controllersOf("cpu io memory pids");

TEST(Levels, WalkOrderIsTheToolsOrder) {
  // Depth first, names in unsigned byte order: a parent before its
  // children, and a name's subtree before a longer sibling name.
  std::vector<std::string> paths{"/r/a.b", "/r/a/z", "/r", "/r/B", "/r/a", "/r/\xff", "/r/a/z", "/r/a-b"};
  sortLevels(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"/r", "/r/B", "/r/a", "/r/a/z", "/r/a-b", "/r/a.b", "/r/\xff"}));
}

TEST(Levels, AtOrBelowTakesWholeNames) {
  EXPECT_TRUE(isAtOrBelow("/r/a", "/r/a"));
  EXPECT_TRUE(isAtOrBelow("/r/a/b", "/r/a"));
  EXPECT_FALSE(isAtOrBelow("/r/ab", "/r/a"));
  EXPECT_FALSE(isAtOrBelow("/r", "/r/a"));
}

TEST(Levels, MissingNamesInTheLinesOrder) {
  struct Case {
    const char* control;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"+cpu +io +memory +pids\n", {}},
      {"cpu io memory pids\n", {}},               // the kernel's bare names
      {"pids memory\n", {"cpu", "io"}},           // in the line's order, not the file's
      {"", {"cpu", "io", "memory", "pids"}},      // the kernel's empty file
      {"+cpu  +io\t+memory\n", {"io", "memory", "pids"}},  // a tab is part of a name
      {"+cpuset +iox\n", {"cpu", "io", "memory", "pids"}},
  };
  for (const Case& c : cases) EXPECT_EQ(missingNames(c.control, kLine.names), c.missing) << c.control;
  // An empty name is no controller to keep.
  EXPECT_EQ(missingNames("", controllersOf("").names), std::vector<std::string>{});
}

TEST(Levels, NamesByTheirBits) {
  EXPECT_EQ(namesOf(nameBit(3) | nameBit(0), kLine.names), (std::vector<std::string>{"cpu", "pids"}));
  EXPECT_EQ(namesOf(0, kLine.names), std::vector<std::string>{});
  // Past 63 names, the rest share the last bit.
  std::string many;
  for (int i = 0; i < 70; ++i) many += (i ? " c" : "c") + std::to_string(i);
  const Controllers line = controllersOf(many);
  EXPECT_EQ(namesOf(nameBit(64), line.names).size(), 7u);
}

TEST(Levels, LackOfReadsEachLevel) {
  TempTree t;
  t.file("cgroup.subtree_control", "+cpu +io +memory +pids\n");
  t.file("a.slice/cgroup.subtree_control", "cpu memory\n");
  t.file("b.slice/cgroup.subtree_control", "");
  t.dir("c.slice/cgroup.subtree_control");  // cannot be read: lacks the line
  const Lack lack = lackOf({t.at("b.slice"), t.at(""), t.at("a.slice"), t.at("gone.slice"), t.at("c.slice")}, kLine.names);
  EXPECT_EQ(lack.levels, (std::vector<std::string>{t.at("a.slice"), t.at("b.slice"), t.at("c.slice")}));
  EXPECT_EQ(namesOf(lack.masks[0], kLine.names), (std::vector<std::string>{"io", "pids"}));
  EXPECT_EQ(namesOf(lack.masks[2], kLine.names), (std::vector<std::string>{"cpu", "io", "memory", "pids"}));
}

TEST(Levels, ListsLevelsOutsideScopesInWalkOrder) {
  TempTree t;
  t.dir("b.slice/x.scope/inner.slice");
  t.dir("a.slice/c.slice");
  t.file("a.slice/file.scope");
  const Result<std::vector<std::string>> levels = listLevels(t.root());
  ASSERT_FALSE(levels.err) << levels.err.msg;
  EXPECT_EQ(levels.value, (std::vector<std::string>{t.root(), t.at("a.slice"), t.at("a.slice/c.slice"), t.at("b.slice")}));
}

// Makes a chain of `depth` directories named `name` below `root`, a piece
// at a time, with a cgroup.subtree_control holding `control` at its end;
// returns its path.
std::string chain(const std::string& root, const std::string& name, int depth, const std::string& control) {
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
  std::string path = root;
  for (int i = 0; i < depth; ++i) {
    EXPECT_EQ(::mkdirat(dir.get(), name.c_str(), 0755), 0);
    dir = Fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    path += "/" + name;
  }
  Fd file(::openat(dir.get(), "cgroup.subtree_control", O_WRONLY | O_CREAT, 0644));
  EXPECT_EQ(::write(file.get(), control.data(), control.size()), static_cast<ssize_t>(control.size()));
  return path;
}

TEST(Levels, OpensAPathLongerThanPathMax) {
  TempTree t;
  const std::string name(200, 'n');
  const std::string deep = chain(t.root(), name, 24, "cpu\n");
  ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));
  const Result<Fd> dir = openDir(deep);
  ASSERT_FALSE(dir.err) << dir.err.msg;
  EXPECT_EQ(namesOf(lackOf({deep}, kLine.names).masks.at(0), kLine.names), (std::vector<std::string>{"io", "memory", "pids"}));
  // A link on the way is not followed.
  t.link("link", t.at(name));
  EXPECT_EQ(openDir(t.at("link/" + name)).err.errnum, ENOTDIR);
  EXPECT_EQ(openDir(t.at("none")).err.msg, "open " + t.at("none") + ": no such file or directory");
}

}  // namespace
