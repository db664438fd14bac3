// The built binary against scratch cgroups of the machine's real cgroup2
// hierarchy, bound at the fixed root in a private mount namespace. The
// hierarchy is left as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "churn.h"
#include "controllers.h"
#include "sandbox.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = CGPROPAGATE_BIN;

// Returns where a cgroup2 hierarchy is mounted, preferring /sys/fs/cgroup.
std::string cgroup2Mount() {
  std::ifstream in("/proc/self/mountinfo");
  std::string found;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, word;
    fields >> id >> parent >> dev >> root >> point;
    while (fields >> word && word != "-") {}
    fields >> word;
    if (word != "cgroup2" || root != "/") continue;
    if (point == "/sys/fs/cgroup") return point;
    if (found.empty()) found = point;
  }
  return found;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return out.good();
}

void removeCgroup(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_directory() && !e.is_symlink()) removeCgroup(e.path());
  }
  ::rmdir(dir.c_str());
}

std::string rootFile(const std::string& rel) {
  return kRoot + (rel.empty() ? "" : "/" + rel) + "/cgroup.subtree_control";
}

class Kernel : public testing::Test {
 protected:
  void SetUp() override {
    std::string why = sandboxUnavailable();
    hier_ = cgroup2Mount();
    if (why.empty() && hier_.empty()) why = "no cgroup2 hierarchy is mounted";
    if (!why.empty()) GTEST_SKIP() << why;
    static int serial = 0;
    scratch_ = hier_ + "/cgpropagate-test." + std::to_string(getpid()) + "." + std::to_string(++serial);
    if (::mkdir(scratch_.c_str(), 0755) != 0) GTEST_SKIP() << "cannot make a scratch cgroup in " << hier_;
    if (trimSpace(readAll(scratch_ + "/cgroup.controllers")).empty()) {
      // Lend the scratch cgroup one controller of the hierarchy's root.
      std::istringstream offered(readAll(hier_ + "/cgroup.controllers"));
      if (!(offered >> lent_)) GTEST_SKIP() << "the cgroup2 hierarchy offers no controller";
      if (!writeText(hier_ + "/cgroup.subtree_control", "+" + lent_)) {
        lent_.clear();
        GTEST_SKIP() << "cannot enable a controller at the hierarchy root";
      }
    }
    controllers_ = readAll(scratch_ + "/cgroup.controllers");
    std::istringstream names(controllers_);
    for (std::string n; names >> n;) line_ += (line_.empty() ? "+" : " +") + n;
    line_ += "\n";
  }

  void TearDown() override {
    for (pid_t pid : procs_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (!scratch_.empty()) removeCgroup(scratch_);
    if (!lent_.empty()) {
      EXPECT_TRUE(writeText(hier_ + "/cgroup.subtree_control", "-" + lent_));
    }
  }

  std::string at(const std::string& rel) const { return rel.empty() ? scratch_ : scratch_ + "/" + rel; }
  void mk(const std::string& rel) const { ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0) << rel; }

  // Starts a process that sleeps in the scratch cgroup `rel`.
  void populate(const std::string& rel) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::pause();
      _exit(0);
    }
    procs_.push_back(pid);
    ASSERT_TRUE(writeText(at(rel) + "/cgroup.procs", std::to_string(pid)));
  }

  // Runs the tool on the scratch tree and expects it to write the root's own
  // file, then stop at `rel`'s for `reason`, with `hints`.
  void expectRefusedAfterRoot(const std::string& rel, const std::string& reason, const std::string& hints) {
    const RunResult r = runSandboxed(kBin, {scratch_});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, line_ + rootFile("") + "\n" + rootFile(rel) + "\npanic: write " + rootFile(rel) + ": " + reason +
                         "\n" + hints);
  }

  std::string hier_, scratch_, lent_, controllers_, line_;
  std::vector<pid_t> procs_;
};


TEST_F(Kernel, AcceptsTheLineInEveryCgroup) {
  for (const char* rel : {"kubepods-besteffort.slice", "kubepods-besteffort.slice/pod1.slice",
                          "kubepods-besteffort.slice/pod1.slice/cri-containerd-1.scope", "pod2.slice",
                          "pod2.slice/cri-containerd-2.scope"}) {
    mk(rel);
  }
  const std::vector<std::string> written = {"", "kubepods-besteffort.slice", "kubepods-besteffort.slice/pod1.slice",
                                            "pod2.slice"};
  std::string err = line_;
  for (const std::string& rel : written) err += rootFile(rel) + "\n";
  const RunResult r = runSandboxed(kBin, {scratch_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, err);
  for (const std::string& rel : written) EXPECT_EQ(readAll(at(rel) + "/cgroup.subtree_control"), controllers_) << rel;
  EXPECT_EQ(trimSpace(readAll(at("pod2.slice/cri-containerd-2.scope/cgroup.subtree_control"))), "");
  // A warm tree takes the same line again.
  EXPECT_EQ(runSandboxed(kBin, {scratch_}).status, 0);
}

TEST_F(Kernel, ChildBeforeItsParentsFileIsRefusedUntilTheParentIsEnabled) {
  mk("a.slice");
  const std::string failing = rootFile("a.slice");
  const std::string names(trimSpace(controllers_));
  const std::string err = line_ + failing + "\n" + "panic: write " + failing + ": no such file or directory\n" +
                          "hint: " + kRoot + "/a.slice is not offered " + names +
                          ": its parent has not enabled it for its children\n" +
                          "hint: its name sorts before cgroup.subtree_control, so it is written before its "
                          "parent's own file: enable them in " + kRoot + "/cgroup.subtree_control first, then "
                          "run again\n";
  for (int run = 0; run < 2; ++run) {
    const RunResult r = runSandboxed(kBin, {scratch_});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, err);
  }
  ASSERT_TRUE(writeText(at("cgroup.subtree_control"), line_));
  const RunResult r = runSandboxed(kBin, {scratch_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, line_ + failing + "\n" + rootFile("") + "\n");
}

TEST_F(Kernel, EmptyControllerListIsInvalid) {
  mk("empty.slice");
  const RunResult r = runSandboxed(kBin, {at("empty.slice")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "+\n" + rootFile("") + "\npanic: write " + rootFile("") + ": invalid argument\n" +
                       "hint: the line holds an empty controller name, from an empty cgroup.controllers at the "
                       "root or odd spacing in it; the kernel takes only names it knows\n");
}

TEST_F(Kernel, CgroupWithProcessesIsBusy) {
  mk("p.slice");
  populate("p.slice");
  expectRefusedAfterRoot("p.slice", "device or resource busy",
                         "hint: " + kRoot + "/p.slice holds processes of its own (1 in cgroup.procs): cgroup v2 "
                         "enables no domain controller below a cgroup with processes (the no-internal-process rule)\n"
                         "hint: move the processes into a child cgroup\n");
}

TEST_F(Kernel, ThreadedSubtreeRefusesDomainControllers) {
  mk("q.slice");
  mk("q.slice/t.slice");
  ASSERT_TRUE(writeText(at("q.slice/t.slice/cgroup.type"), "threaded"));
  expectRefusedAfterRoot("q.slice", "operation not supported",
                         "hint: " + kRoot + "/q.slice is of type \"domain threaded\": domain controllers (memory, "
                         "io, ...) cannot be enabled in a threaded subtree, and a domain invalid cgroup takes none\n");
}

TEST_F(Kernel, ChurnEndsEveryRunByTheRules) {
  mk("qos.slice");
  const std::regex panic(
      R"(panic: (open|write|close) /sys/fs/cgroup/kubepods\.slice/qos\.slice/pod-\d+\.slice/cgroup\.subtree_control: )"
      R"((no such file or directory|no such device))");
  int failed = 0;
  {
    Churner churn(at("qos.slice"), Churner::Kind::cgroups, 2);
    for (int i = 0; i < 200; ++i) {
      const RunResult r = runSandboxed(kBin, {scratch_});
      ASSERT_EQ(churnFault(r, panic), "") << "run " << i;
      failed += r.status == 2;
    }
  }
  std::printf("200 runs under churn: %d ended in a reported race\n", failed);
  const RunResult r = runSandboxed(kBin, {scratch_});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.err);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line + "\n", line_);
  for (; std::getline(lines, line);) {
    const std::string rel = line.substr(kRoot.size());
    EXPECT_EQ(readAll(scratch_ + rel), controllers_) << rel;
  }
}

}  // namespace
