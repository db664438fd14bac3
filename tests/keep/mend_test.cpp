#include "mend.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cerrno>

#include "child.h"
#include "levels.h"
#include "tree.h"

namespace {

const std::string kLine = "+cpu +io +memory +pids\n";
const Controllers kControllers = controllersOf("cpu io memory pids");

TEST(Mend, WritesTheLackingLevelsParentsFirst) {
  TempTree t;
  for (const char* rel : {"", "a", "a/b", "a.b", "z.slice"}) t.file(std::string(rel) + "/cgroup.subtree_control");
  t.file("z.slice/cgroup.subtree_control", "untouched");
  std::vector<std::string> order;
  // Depth first: a's subtree before a.b, which a sort of whole paths would put first.
  std::vector<std::string> levels{t.at("a.b"), t.at("a/b"), t.at("a"), t.root()};
  sortLevels(levels);
  const std::vector<std::string> want{t.root(), t.at("a"), t.at("a/b"), t.at("a.b")};
  EXPECT_EQ(levels, want);
  const Mended m = mendLevels(t.root(), levels, kControllers, [&order](const std::string& level) {
    order.push_back(level);
    return true;
  });
  EXPECT_EQ(order, want);
  EXPECT_EQ(m.outcomes, std::vector<Outcome>(4, Outcome::written));
  EXPECT_TRUE(m.refused.empty());
  for (const std::string& level : want) EXPECT_EQ(readAll(level + "/cgroup.subtree_control"), kLine) << level;
  EXPECT_EQ(readAll(t.at("z.slice/cgroup.subtree_control")), "untouched");  // only what was asked
}

TEST(Mend, ARefusedLevelHoldsBackItsSubtreeAlone) {
  TempTree t;
  t.file("cgroup.subtree_control");
  t.dir("a.slice/cgroup.subtree_control");  // a directory in the file's place: refused
  t.file("a.slice/p.slice/cgroup.subtree_control");
  t.file("b.slice/cgroup.subtree_control");
  const Mended m = mendLevels(t.root(), {t.root(), t.at("a.slice"), t.at("a.slice/p.slice"), t.at("b.slice"), t.at("gone.slice")},
                              kControllers);
  EXPECT_EQ(m.outcomes, (std::vector<Outcome>{Outcome::written, Outcome::refused, Outcome::waiting, Outcome::written,
                                              Outcome::gone}));
  ASSERT_EQ(m.refused.size(), 1u);
  EXPECT_EQ(m.refused[0].level, t.at("a.slice"));
  EXPECT_EQ(m.refused[0].err.msg, "open " + t.at("a.slice/cgroup.subtree_control") + ": is a directory");
  EXPECT_FALSE(m.refused[0].parentLost) << "its parent holds the line";
  EXPECT_EQ(readAll(t.at("a.slice/p.slice/cgroup.subtree_control")), "");
}

TEST(Mend, StopsWhenAskedLeavingTheRestUntried) {
  TempTree t;
  for (const char* rel : {"", "a", "b"}) t.file(std::string(rel) + "/cgroup.subtree_control");
  const Mended m = mendLevels(t.root(), {t.root(), t.at("a"), t.at("b")}, kControllers,
                              [&t](const std::string& level) { return level != t.at("a"); });
  EXPECT_EQ(m.outcomes, (std::vector<Outcome>{Outcome::written, Outcome::written, Outcome::untried}));
  EXPECT_EQ(readAll(t.at("b/cgroup.subtree_control")), "");
}

TEST(Mend, NoRootNothingToMend) {
  TempTree t;
  const Mended m = mendLevels(t.at("none"), {t.at("none"), t.at("none/a.slice")}, kControllers);
  EXPECT_EQ(m.outcomes, std::vector<Outcome>(2, Outcome::gone));
  EXPECT_TRUE(m.refused.empty());
}

TEST(Mend, ALinkInTheFilesPlaceIsRefusedNotFollowed) {
  TempTree t;
  t.file("cgroup.subtree_control");
  t.file("elsewhere");
  t.link("a.slice/cgroup.subtree_control", t.at("elsewhere"));
  const Mended m = mendLevels(t.root(), {t.at("a.slice")}, kControllers);
  ASSERT_EQ(m.refused.size(), 1u);
  EXPECT_EQ(m.refused[0].err.msg, "open " + t.at("a.slice/cgroup.subtree_control") + ": too many levels of symbolic links");
  EXPECT_FALSE(m.refused[0].err.hints.empty());  // the tool's own hints
  EXPECT_EQ(readAll(t.at("elsewhere")), "");
}

// A write that the kernel fails: ENOENT names a controller the level is
// not offered, which is its parent's loss where the parent now lacks part
// of the line (someone took it after the parent's mend), or else the
// kernel's refusal of that level; ENODEV is a cgroup on its way out, which
// its path may still find for a moment: gone. tmpfs never fails so; a
// seccomp filter does.
TEST(Mend, AFailedWriteIsTheParentsLossTheKernelsRefusalOrGone) {
  struct Case {
    int errnum;
    const char* parent;
    const char* outcome;
  };
  for (const Case c : {Case{ENOENT, "+cpu +io +memory\n", "parent lost"}, Case{ENOENT, "+cpu +io +memory +pids\n", "refused"},
                       Case{ENOENT, "", "parent lost"}, Case{ENODEV, "+cpu +io +memory +pids\n", "gone"}}) {
    TempTree t;
    t.file("cgroup.subtree_control", kLine);
    t.file("a.slice/cgroup.subtree_control", c.parent);
    t.file("a.slice/p.slice/cgroup.subtree_control");
    const std::string got = inChild([&t, &c] {
      // The root is descriptor 3, the level 4, its parent 5, its file 6.
      if (!failSyscall(SYS_write, c.errnum, 6)) return std::string("cannot filter write");
      const Mended m = mendLevels(t.root(), {t.at("a.slice/p.slice")}, kControllers);
      if (m.outcomes == std::vector<Outcome>{Outcome::gone} && m.refused.empty()) return std::string("gone");
      if (m.refused.size() != 1 || m.outcomes != std::vector<Outcome>{Outcome::refused}) return std::string("neither");
      return m.refused[0].err.msg + (m.refused[0].parentLost ? "; parent lost" : "; refused");
    });
    if (got == "cannot filter write") GTEST_SKIP() << "no seccomp filter can be set here";
    const std::string want = std::string_view(c.outcome) == "gone"
        ? "gone"
        : "write " + t.at("a.slice/p.slice/cgroup.subtree_control") + ": no such file or directory; " + c.outcome;
    EXPECT_EQ(got, want) << "errno " << c.errnum << ", parent " << c.parent;
  }
}

}  // namespace
