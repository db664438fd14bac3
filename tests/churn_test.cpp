// Runs the built binary again and again while a second process makes and
// removes pod slices under it, as pods come and go on a live node.
#include <gtest/gtest.h>

#include "churn.h"
#include "path.h"
#include "sandbox.h"
#include "tool.h"
#include "tree.h"

namespace {

const std::string kLine = "+cpu +io\n";

bool inScope(const std::string& rel) { return rel.find(".scope/") != std::string::npos; }

class Churn : public SandboxTest {};

TEST_F(Churn, EveryRunEndsByTheRulesAndWritesNothingElse) {
  if (wrapped()) GTEST_SKIP() << "300 runs are too slow under " << wrapperName();
  TempTree tree, outside;
  for (const std::string cg : {"", "stable.slice/", "qos.slice/"}) {
    for (const char* name : {"cgroup.controllers", "cgroup.subtree_control", "memory.max", "cgroup.procs"}) {
      tree.file(cg + name, Churner::contentOf(name));
    }
  }
  outside.file("precious", "keep\n");
  const auto outsideBefore = outside.snapshot();
  const std::regex panic(
      R"(panic: (open|write|close) /sys/fs/cgroup/kubepods\.slice/qos\.slice/pod-\d+\.slice/cgroup\.subtree_control: )"
      R"(no such file or directory)");
  const ChurnRuns runs = runUnderChurn(kBin, tree.root(), tree.at("qos.slice"), Churner::Kind::files, 1, 300, panic);
  ASSERT_EQ(runs.fault, "");
  EXPECT_GT(runs.raced, 0) << "no run met the churn: the test shows nothing";

  // Only cgroup.subtree_control files outside scopes were ever written.
  auto after = tree.snapshot();
  for (const auto& [rel, content] : after) {
    if (rel.ends_with(" @") || content == "DIR") continue;
    const std::string name(baseName(rel));
    const bool writable = name == "cgroup.subtree_control" && !inScope(rel);
    if (writable) {
      EXPECT_TRUE(content.empty() || content == kLine) << rel;
    } else {
      EXPECT_EQ(content, Churner::contentOf(name)) << rel;
      EXPECT_EQ(after[rel + " @"], "mode 420") << rel;  // 0644
    }
  }
  EXPECT_EQ(outside.snapshot(), outsideBefore);

  // Once the tree is quiet, a run writes everything.
  const RunResult r = runSandboxed(kBin, {tree.root()});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& [rel, content] : tree.snapshot()) {
    if (baseName(rel) == "cgroup.subtree_control") {
      EXPECT_EQ(content, inScope(rel) ? "" : kLine) << rel;
    }
  }
}

}  // namespace
