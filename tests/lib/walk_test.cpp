#include "walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>

#include "child.h"
#include "tree.h"

namespace {

using Lines = std::vector<std::string>;

// Records each visit as "D path" or "F path".
struct Recorder {
  std::string root;
  std::set<std::string> skip;  // relative paths to answer skip-directory
  std::string stopAt;          // relative path to end the walk at
  Lines seen;
  std::function<void(const std::string&)> onVisit = nullptr;  // changes the tree mid-walk
  // What the walk told of the failure that ended it: the entry, whether it
  // was the root, and the directories held, each as "rel" while it is open.
  std::string failedAt = "";
  bool failedAtRoot = false;
  Lines held = {};

  std::string rel(std::string_view path) const {
    return path == root ? "" : std::string(path.substr(root.size() + 1));
  }

  Error run() {
    return walk(root, Visitor{[this](std::string_view path, const EntryInfo& info) {
      const std::string r = rel(path);
      seen.push_back((info.isDir ? "D " : "F ") + r);
      if (onVisit) onVisit(r);
      if (!stopAt.empty() && r == stopAt) return Visit{Visit::stop, Error{.failed = true, .msg = "stopped"}};
      if (skip.count(r)) return Visit{Visit::skipDir, {}};
      return Visit{};
    }, [this](std::string_view path, const EntryInfo& info, Error err) {
      failedAt = rel(path);
      failedAtRoot = info.isRoot;
      for (const int fd : info.held.all()) held.push_back(openDirRel(fd));
      err.hints.push_back("hint: from the visitor\n");
      return err;
    }});
  }

  // Which directory of the tree `fd` is, as a relative path; "?" if none.
  std::string openDirRel(int fd) const {
    struct stat at{}, want{};
    if (::fstat(fd, &at) != 0) return "closed";
    std::string r;
    for (;;) {
      if (::stat((root + (r.empty() ? "" : "/" + r)).c_str(), &want) == 0 && want.st_ino == at.st_ino) return r;
      if (r.size() > 200) return "?";
      r += r.empty() ? "d" : "/d";
    }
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
  tree.file("..slice/w");  // names that only begin like "." and ".."
  tree.file("...");
  tree.file(".a");
  Recorder r{tree.root(), {"b.scope"}, "", {}};
  EXPECT_FALSE(r.run());
  EXPECT_EQ(r.seen, (Lines{"D ", "F ...", "D ..slice", "F ..slice/w", "F .a", "F 0", "D A.slice", "D A.slice/empty",
                           "F A.slice/x", "F Z", "D b.scope", "F cgroup.subtree_control", "D d.slice", "F d.slice/z",
                           "F ~", "F \xC3\xA9"}));
}

TEST(Walk, SortsManySiblingsByUnsignedBytes) {
  TempTree tree;
  std::set<std::string> names;
  unsigned seed = 7;
  while (names.size() < 600) {
    std::string name;
    for (size_t len = 1 + seed % 12; len > 0; --len) {
      seed = seed * 1103515245 + 12345;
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
}

// The root is never passed over: a root that is no directory would otherwise
// look like a tree with nothing to write.
TEST(Walk, RootThatIsNoDirectoryEndsTheWalk) {
  TempTree tree;
  tree.file("real/f");
  tree.file("file");
  tree.link("alias", "real");
  const struct {
    const char* root;
    const char* error;
  } cases[] = {
      {"alias", "open {root}/alias: not a directory"},
      {"file", "open {root}/file: not a directory"},
      {"missing", "open {root}/missing: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    Recorder r{tree.at(c.root), {}, "", {}};
    EXPECT_EQ(r.run().msg, replaceAll(c.error, "{root}", tree.root()));
    EXPECT_EQ(r.seen, Lines{});
    EXPECT_TRUE(r.failedAtRoot);
    EXPECT_EQ(r.held, Lines{});
  }
}

// On a live node cgroups go while the walk runs: a directory that went, or
// became a file or a link, after its parent was listed is passed over.
TEST(Walk, PassesOverDirectoriesThatVanishMidWalk) {
  const struct {
    const char* name;
    std::function<void(const TempTree&)> change;
  } cases[] = {
      {"removed", [](const TempTree& t) { removeTree(t.at("b")); }},
      {"replaced by a file", [](const TempTree& t) { removeTree(t.at("b")), t.file("b"); }},
      {"replaced by a link", [](const TempTree& t) { removeTree(t.at("b")), t.link("b", "c"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.file("a/x");
    tree.file("b/y");
    tree.file("c/z");
    Recorder r{tree.root(), {}, "", {}};
    r.onVisit = [&](const std::string& rel) {
      if (rel == "a/x") c.change(tree);
    };
    EXPECT_FALSE(r.run());
    EXPECT_EQ(r.seen, (Lines{"D ", "D a", "F a/x", "D b", "D c", "F c/z"}));
  }
}

// Any other failure to open a directory ends the walk at its place.
TEST(Walk, DirectoryThatCannotBeOpenedEndsTheWalk) {
  TempTree tree;
  std::string rel;
  for (int depth = 0; depth < 20; ++depth) rel += rel.empty() ? "d" : "/d";
  tree.file(rel + "/f");
  tree.file("z");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The test's own descriptors, the root and five levels.
  int lowest = ::open("/", O_RDONLY);
  ::close(lowest);
  const rlimit small{static_cast<rlim_t>(lowest + 6), saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
  Recorder r{tree.root(), {}, "", {}};
  const Error err = r.run();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(err.msg, "open " + tree.at("d/d/d/d/d/d") + ": too many open files");
  EXPECT_EQ(err.errnum, EMFILE);
  EXPECT_EQ(r.seen.back(), "D d/d/d/d/d/d");
  EXPECT_EQ(r.seen.size(), 7u);
  // The visitor heard of it while the walk still held the root and the five
  // levels above it, and the walk ended with the visitor's error.
  EXPECT_EQ(r.failedAt, "d/d/d/d/d/d");
  EXPECT_FALSE(r.failedAtRoot);
  EXPECT_EQ(r.held, (Lines{"", "d", "d/d", "d/d/d", "d/d/d/d", "d/d/d/d/d"}));
  EXPECT_EQ(err.hints, Lines{"hint: from the visitor\n"});
}

// A directory opened but not listed (a listing refused, as a security
// module may refuse it) ends the walk there, and the visitor hears of it
// while the walk holds it too, last.
TEST(Walk, DirectoryThatCannotBeListedIsHeldForTheVisitor) {
  TempTree tree;
  tree.file("d/d/d/f");
  const std::string got = inChild([&tree] {
    // The root's descriptor is 3, then one a level: d/d's is 5.
    if (!failSyscall(SYS_getdents64, EIO, 5)) return std::string("cannot filter getdents64");
    Recorder r{tree.root(), {}, "", {}};
    const Error err = r.run();
    std::string held;
    for (const std::string& h : r.held) held += "[" + h + "]";
    return err.msg + "; at " + r.failedAt + "; held " + held;
  });
  if (got == "cannot filter getdents64") GTEST_SKIP() << "no seccomp filter can be set here";
  EXPECT_EQ(got, "read " + tree.at("d/d") + ": input/output error; at d/d; held [][d][d/d]");
}

// At every entry the visitor is handed the directories from the root down
// to the entry's own, and no other: after a sibling's subtree was walked and
// left, its descriptors are gone from the list.
TEST(Walk, HandsTheVisitorTheDirectoriesOfThePathAlone) {
  TempTree tree;
  tree.file("a/x/y/f");
  tree.file("a/z/f");
  tree.file("b/f");
  tree.file("b/c/d/f");
  tree.file("e");
  const auto inode = [](int dirFd, const std::string& path) {
    struct stat st{};
    const int r = dirFd >= 0 ? ::fstat(dirFd, &st) : ::stat(path.c_str(), &st);
    return r == 0 ? st.st_ino : 0;
  };
  Lines wrong;
  size_t visits = 0;
  const Error err = walk(tree.root(), Visitor{[&](std::string_view path, const EntryInfo& info) {
    ++visits;
    // The directories above the entry: the root, then each level below it.
    std::vector<std::string> chain;
    for (std::string dir = std::string(path); dir.size() > tree.root().size();) {
      dir = dir.substr(0, dir.rfind('/'));
      chain.insert(chain.begin(), dir);
    }
    if (info.isRoot) chain.clear();
    bool same = info.held.depth() == chain.size();
    for (size_t i = 0; same && i < chain.size(); ++i) same = inode(info.held.all()[i], "") == inode(-1, chain[i]);
    if (!same) wrong.emplace_back(path);
    return Visit{};
  }, nullptr});
  EXPECT_FALSE(err.failed) << err.msg;
  EXPECT_EQ(visits, 13u);
  EXPECT_EQ(wrong, Lines{});
}

// Names of every length, many of each, so that some fill a block of the
// listing to its last byte: under AddressSanitizer a name or its NUL written
// past a block shows.
TEST(Walk, ListsNamesOfEveryLength) {
  TempTree tree;
  Lines want = {"D "};
  for (size_t len = 1; len <= 255; ++len) {
    const std::string dir = "len" + std::to_string(1000 + len);
    want.push_back("D " + dir);
    std::set<std::string> names;
    for (char c = 'a'; c < 'a' + 20; ++c) names.insert(std::string(len, c));
    for (const std::string& n : names) {
      tree.file(dir + "/" + n);
      want.push_back("F " + dir + "/" + n);
    }
  }
  Recorder r{tree.root(), {}, "", {}};
  EXPECT_FALSE(r.run());
  EXPECT_EQ(r.seen, want);
}

}  // namespace
