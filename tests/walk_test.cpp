/*
 * Checks the order in which walk visits a tree, what it tells the visitor, and how the visitor's
 * answer steers it. Most tests use Recorder, whose run passes walk a visitor that logs each path
 * and then answers go on, skip this directory or stop. The log is compared whole, so a missing,
 * extra or misplaced visit fails.
 */
#include "walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tree.h"

namespace {

using Lines = std::vector<std::string>;

// Records each visit as "D path", "F path" or "? path" (no information).
struct Recorder {
  std::string root;
  std::set<std::string> skip;  // relative paths to answer skip-directory
  std::string stopAt;          // relative path to end the walk at
  Lines seen;

  // `path` must be the root or lie below it; the extra 1 drops the slash after the root.
  std::string rel(std::string_view path) const {
    return path == root ? "" : std::string(path.substr(root.size() + 1));
  }

  Error run() {
    return walk(root, [this](std::string_view path, const EntryInfo* info, const Error&) {
      const std::string r = rel(path);
      // Logged before the answer is chosen, so a skipped directory or the path that stops the walk
      // still appears.
      seen.push_back((info == nullptr ? "? " : info->isDir ? "D " : "F ") + r);
      // The root's relative path is "" too; without the first test an empty `stopAt` would end
      // each walk at the root.
      if (!stopAt.empty() && r == stopAt) return Visit{Visit::stop, Error{"stopped", 0, ""}};
      if (skip.count(r)) return Visit{Visit::skipDir, {}};
      return Visit{};
    });
  }
};

TEST(Walk, VisitsDepthFirstInByteOrder) {
  TempTree tree;
  tree.file("d.slice/z");
  tree.file("A.slice/x");
  tree.file("b.scope/y");
  tree.file("cgroup.subtree_control");
  tree.file("Z");
  tree.file("~");
  tree.file("\xC3\xA9");
  tree.file("0");
  tree.dir("A.slice/empty");
  Recorder r{tree.root(), {"b.scope"}, "", {}};
  EXPECT_FALSE(r.run());
  // b.scope is listed without its y, being skipped. The last name starts with byte 0xC3, which
  // would sort first if bytes were compared as signed.
  EXPECT_EQ(r.seen, (Lines{"D ", "F 0", "D A.slice", "D A.slice/empty", "F A.slice/x", "F Z", "D b.scope",
                           "F cgroup.subtree_control", "D d.slice", "F d.slice/z", "F ~", "F \xC3\xA9"}));
}

TEST(Walk, SortsManySiblingsByUnsignedBytes) {
  TempTree tree;
  std::set<std::string> names;
  // A fixed seed gives the same names on each run; unsigned arithmetic wraps without undefined
  // behaviour.
  unsigned seed = 7;
  while (names.size() < 600) {
    std::string name;
    for (size_t len = 1 + seed % 12; len > 0; --len) {
      seed = seed * 1103515245 + 12345;
      // Yields bytes 0x21 to 0xFF. A slash cannot be part of a name, so it becomes 'x' below.
      const char c = static_cast<char>(0x21 + (seed >> 16) % (0x100 - 0x21));
      name += c == '/' ? 'x' : c;
    }
    if (name != "." && name != "..") names.insert(name);
  }
  for (const std::string& n : names) tree.file(n);
  Recorder r{tree.root(), {}, "", {}};
  EXPECT_FALSE(r.run());
  Lines want{"D "};
  for (const std::string& n : names) want.push_back("F " + n);  // std::string orders bytes as unsigned
  EXPECT_EQ(r.seen, want);
}

TEST(Walk, FirstErrorEndsTheWalk) {
  TempTree tree;
  tree.file("a/x");
  tree.file("a/y");
  tree.file("b/z");
  Recorder r{tree.root(), {}, "a/x", {}};
  EXPECT_EQ(r.run().msg, "stopped");
  EXPECT_EQ(r.seen, (Lines{"D ", "D a", "F a/x"}));
}

TEST(Walk, NeverFollowsSymbolicLinks) {
  TempTree tree;
  tree.file("real/f");
  tree.link("alias", "real");
  tree.link("dangling", "nowhere");
  Recorder r{tree.root(), {}, "", {}};
  EXPECT_FALSE(r.run());
  EXPECT_EQ(r.seen, (Lines{"D ", "F alias", "F dangling", "D real", "F real/f"}));

  // A link given as the root is not followed either: it is reported once, as a non-directory.
  Recorder viaLink{tree.at("alias"), {}, "", {}};
  EXPECT_FALSE(viaLink.run());
  EXPECT_EQ(viaLink.seen, (Lines{"F "}));
}

TEST(Walk, ReportsTheRootWithItsBaseName) {
  TempTree tree;
  tree.file("cgroup.subtree_control");
  std::vector<std::pair<std::string, std::string>> seen;
  const Visitor record = [&](std::string_view path, const EntryInfo* info, const Error& err) {
    seen.emplace_back(std::string(path), info ? std::string(info->name) : "(none): " + err.msg);
    return Visit{};
  };
  EXPECT_FALSE(walk(tree.at("cgroup.subtree_control"), record));
  // A missing root reaches the visitor as a null `info` with the error; walk itself succeeds
  // because the visitor does not answer stop.
  EXPECT_FALSE(walk(tree.at("missing"), record));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {tree.at("cgroup.subtree_control"), "cgroup.subtree_control"},
                      {tree.at("missing"), "(none): lstat " + tree.at("missing") + ": no such file or directory"}}));
}

}  // namespace
