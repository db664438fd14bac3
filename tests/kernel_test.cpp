// The built binary against the real cgroup2 hierarchy of the test guest
// (tests/vm), every controller enabled down to the test cgroups: scratch
// cgroups bound at the fixed root in a private mount namespace. It refuses
// to run anywhere else, so that no machine's own cgroups are changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "churn.h"
#include "controllers.h"
#include "sandbox.h"
#include "tool.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

const std::string kHier = "/sys/fs/cgroup";
const std::string kAll = "cpuset cpu io memory hugetlb pids rdma misc";
constexpr uid_t kNobody = 65534;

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

std::string enableLine(const std::string& controllers) {
  std::string line;
  std::istringstream names(controllers);
  for (std::string n; names >> n;) line += (line.empty() ? "+" : " +") + n;
  return line + "\n";
}

class Kernel : public testing::Test {
 protected:
  void SetUp() override {
    if (::access("/etc/cgpropagate-guest", F_OK) != 0) GTEST_SKIP() << "runs in the test guest only (ctest -L vm)";
    const std::string why = sandboxUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    static int serial = 0;
    scratch_ = kHier + "/cgpropagate-test." + std::to_string(++serial);
    ASSERT_EQ(::mkdir(scratch_.c_str(), 0755), 0) << scratch_;
    controllers_ = readAll(scratch_ + "/cgroup.controllers");
    ASSERT_EQ(trimSpace(controllers_), kAll) << "the guest enables every controller at its root";
    line_ = enableLine(controllers_);
  }

  void TearDown() override {
    for (pid_t pid : procs_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (!scratch_.empty()) removeCgroup(scratch_);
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

  std::string scratch_, controllers_, line_;
  std::vector<pid_t> procs_;
};

// QoS slices, pod slices, and container scopes that hold processes, as a
// kubelet makes them: every cgroup outside the scopes takes every controller.
TEST_F(Kernel, EveryControllerReachesEveryPodOfANode) {
  const std::vector<std::string> written = {"", "kubepods-besteffort.slice",
                                            "kubepods-besteffort.slice/kubepods-besteffort-pod1.slice",
                                            "kubepods-burstable.slice",
                                            "kubepods-burstable.slice/kubepods-burstable-pod2.slice",
                                            "kubepods-pod3.slice"};
  const std::vector<std::string> scopes = {"kubepods-besteffort.slice/kubepods-besteffort-pod1.slice/cri-containerd-1.scope",
                                           "kubepods-burstable.slice/kubepods-burstable-pod2.slice/cri-containerd-2.scope",
                                           "kubepods-pod3.slice/cri-containerd-3.scope"};
  for (const std::string& rel : written) {
    if (!rel.empty()) mk(rel);
  }
  for (const std::string& rel : scopes) {
    mk(rel);
    populate(rel);
  }
  std::string err = line_;
  for (const std::string& rel : written) err += rootFile(rel) + "\n";
  const RunResult r = runSandboxed(kBin, {scratch_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, err);
  for (const std::string& rel : written) EXPECT_EQ(readAll(at(rel) + "/cgroup.subtree_control"), controllers_) << rel;
  for (const std::string& rel : scopes) {
    EXPECT_EQ(readAll(at(rel) + "/cgroup.controllers"), controllers_) << rel;
    EXPECT_EQ(trimSpace(readAll(at(rel) + "/cgroup.subtree_control")), "") << rel;
  }
  // A warm tree takes the same line again.
  EXPECT_EQ(runSandboxed(kBin, {scratch_}).status, 0);
}

// cgroupfs gives no size for the file: the read goes on to its end.
TEST_F(Kernel, ReadsTheControllersFileToItsEnd) {
  struct stat st;
  ASSERT_EQ(::stat((scratch_ + "/cgroup.controllers").c_str(), &st), 0);
  EXPECT_NE(static_cast<size_t>(st.st_size), controllers_.size()) << "a size that fits would not show it";
  const RunResult r = runSandboxed(kBin, {scratch_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, line_ + rootFile("") + "\n");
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

TEST_F(Kernel, LineLongerThanAPageIsTooBig) {
  TempTree files;
  std::string names;
  while (names.size() < 5000) names += names.empty() ? "memory" : " memory";
  files.file("cgroup.controllers", names + "\n");
  Sandbox box{scratch_};
  box.binds = {{files.at("cgroup.controllers"), kRoot + "/cgroup.controllers"}};
  const std::string line = enableLine(names);
  const RunResult r = runSandboxed(kBin, box);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, line + rootFile("") + "\npanic: write " + rootFile("") + ": argument list too long\n" +
                       "hint: the enable line is " + std::to_string(line.size()) +
                       " bytes, more than the kernel takes in one write to a cgroup file (a page, 4096 bytes): "
                       "the root's cgroup.controllers names far more than a kernel offers\n");
}

TEST_F(Kernel, PodSliceWithProcessesIsBusy) {
  mk("kubepods-pod1.slice");
  populate("kubepods-pod1.slice");
  expectRefusedAfterRoot("kubepods-pod1.slice", "device or resource busy",
                         "hint: " + kRoot + "/kubepods-pod1.slice holds 1 process of its own: cgroup v2 "
                         "enables no domain controller below a cgroup with processes (the no-internal-process rule)\n"
                         "hint: move the processes into a child cgroup\n");
}

// A thread root refuses the domain controllers (memory, io, ...).
TEST_F(Kernel, ThreadRootRefusesDomainControllers) {
  mk("q.slice");
  mk("q.slice/t.slice");
  ASSERT_TRUE(writeText(at("q.slice/t.slice/cgroup.type"), "threaded"));
  expectRefusedAfterRoot("q.slice", "operation not supported",
                         "hint: " + kRoot + "/q.slice is of type \"domain threaded\": domain controllers (memory, "
                         "io, ...) cannot be enabled in a threaded subtree, and a domain invalid cgroup takes none\n");
}

// A cgroup with processes of its own that enables a threaded controller is
// a thread root without any threaded child: the hint says what made it one.
TEST_F(Kernel, CgroupWithProcessesAndThreadedControllersRefusesDomainOnes) {
  ASSERT_TRUE(writeText(at("cgroup.subtree_control"), "+pids"));
  mk("q.slice");
  populate("q.slice");
  ASSERT_TRUE(writeText(at("q.slice/cgroup.subtree_control"), "+pids"));
  ASSERT_EQ(trimSpace(readAll(at("q.slice/cgroup.type"))), "domain threaded");
  expectRefusedAfterRoot("q.slice", "operation not supported",
                         "hint: " + kRoot + "/q.slice holds processes of its own and enables threaded controllers "
                         "(cpu, pids, ...) for its children, which makes it the root of a threaded subtree: it takes "
                         "no domain controller (memory, io, ...)\nhint: move the processes into a child cgroup\n");
}

// ... and takes the threaded ones (cpuset, cpu, pids), when they are all
// that is offered.
TEST_F(Kernel, ThreadRootTakesThreadedControllers) {
  ASSERT_TRUE(writeText(at("cgroup.subtree_control"), "+cpuset +cpu +pids"));
  mk("threaded.slice");
  mk("threaded.slice/q.slice");
  mk("threaded.slice/q.slice/t.slice");
  ASSERT_TRUE(writeText(at("threaded.slice/q.slice/t.slice/cgroup.type"), "threaded"));
  const RunResult r = runSandboxed(kBin, {at("threaded.slice")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "+cpuset +cpu +pids\n" + rootFile("") + "\n" + rootFile("q.slice") + "\n" +
                       rootFile("q.slice/t.slice") + "\n");
  for (const char* rel : {"q.slice", "q.slice/t.slice"}) {
    EXPECT_EQ(readAll(at("threaded.slice/") + rel + "/cgroup.subtree_control"), "cpuset cpu pids\n") << rel;
  }
}

// As a user other than root the first file is refused, and the hint says so.
TEST_F(Kernel, UserOtherThanRootIsRefused) {
  Sandbox box{scratch_};
  box.uid = kNobody;
  const RunResult r = runSandboxed(kBin, box);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, line_ + rootFile("") + "\npanic: open " + rootFile("") + ": permission denied\nhint: access to " +
                       rootFile("") + " was refused: run the tool as root, on a writable cgroup hierarchy\n");
}

// Only the root of a user namespace: it does not own the cgroup files.
TEST_F(Kernel, RootOfAUserNamespaceIsRefused) {
  if (const std::string why = programMissing(kUnshare, "unshare"); !why.empty()) GTEST_SKIP() << why;
  Sandbox box{scratch_};
  box.uid = kNobody;
  box.args = {"--user", "--map-root-user", kBin};
  const RunResult r = runSandboxed(kUnshare, box);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, line_ + rootFile("") + "\npanic: open " + rootFile("") + ": permission denied\nhint: access to " +
                       rootFile("") + " was refused to the root of a user namespace (uid 65534 outside it), which "
                       "does not own the cgroup files: run the tool as the host's root\n");
}

// A controller taken away while the tool runs, after the walk's root was
// written and before a child that sorts after that file: the hint names the
// file that no longer holds it. The child's write is held back by strace
// until the change is made.
TEST_F(Kernel, ControllerTakenAwayMidRunIsNamedWhereItWent) {
  if (const std::string why = programMissing(kStrace, "strace"); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* name;
    bool fromAbove;  // taken from the walk's root by its parent, not from the root's own file
  } cases[] = {{"the root's file changed", false}, {"the root's offer shrank", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top = c.fromAbove ? "mid.slice" : "";
    if (c.fromAbove) mk("mid.slice");
    const std::string root = at(top);
    ASSERT_EQ(::mkdir((root + "/pod.slice").c_str(), 0755), 0);
    std::thread change([&] {
      for (int i = 0; i < 2000 && readAll(root + "/cgroup.subtree_control").find("io") == std::string::npos; ++i) {
        ::usleep(1000);
      }
      writeText(root + "/cgroup.subtree_control", "-io");
      if (c.fromAbove) writeText(at("cgroup.subtree_control"), "-io");
    });
    // Writes: the enable line, the root's file, then the pod's, held back.
    const RunResult r =
        runUnderStrace({root}, {"-e", "trace=write", "-e", "inject=write:delay_enter=3000000:when=3"}, {kBin});
    change.join();
    const std::string pod = rootFile("pod.slice");
    const std::string where = c.fromAbove
        ? kRoot + " is no longer offered io: it was taken from it while the tool ran, and so from every cgroup "
                  "below; running again enables what is offered then\n"
        : kRoot + "/cgroup.subtree_control no longer enables io: it was changed after this run wrote it; running "
                  "again is safe\n";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, line_ + rootFile("") + "\n" + pod + "\npanic: write " + pod + ": no such file or directory\n" +
                         "hint: " + kRoot + "/pod.slice is not offered io: its parent has not enabled it for its "
                         "children\nhint: " + where);
    ::rmdir((root + "/pod.slice").c_str());
    ASSERT_TRUE(writeText(at("cgroup.subtree_control"), line_));
  }
}

// The DaemonSet's memory limit holds on a large node: the tool in a cgroup
// with that memory.max, on a tree of 5000 pods (the kernel's memory for
// walking it is charged there too), ends 0 with no OOM kill.
#ifdef __aarch64__
// Under arm64 emulation 10,000 cgroups take six minutes to make and remove.
constexpr int kLargeNode = 1000;
#else
constexpr int kLargeNode = 5000;
#endif
TEST_F(Kernel, DaemonSetsMemoryLimitHoldsOnALargeNode) {
  std::string limit = CGP_INIT_MEMORY_LIMIT;  // as the manifest writes it: 16Mi
  ASSERT_TRUE(limit.ends_with("Mi")) << limit;
  limit.pop_back();  // the kernel takes 16M
  std::vector<std::string> written = {""};
  for (const char* qos : {"kubepods-besteffort.slice", "kubepods-burstable.slice"}) {
    mk(qos);
    written.push_back(qos);
  }
  for (int i = 0; i < kLargeNode; ++i) {
    const std::string pod = std::string(i % 2 ? "kubepods-burstable.slice" : "kubepods-besteffort.slice") +
                            "/pod" + std::to_string(i) + ".slice";
    mk(pod);
    mk(pod + "/cri-containerd-" + std::to_string(i) + ".scope");
    written.push_back(pod);
  }
  const std::string cage = kHier + "/cgpropagate-limit." + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(cage.c_str(), 0755), 0);
  ASSERT_TRUE(writeText(cage + "/memory.max", limit) && writeText(cage + "/memory.swap.max", "0"));
  Sandbox box{scratch_};
  box.cgroup = cage;
  const RunResult r = runSandboxed(kBin, box);
  const std::string events = readAll(cage + "/memory.events"), peak = readAll(cage + "/memory.peak");
  ::rmdir(cage.c_str());
  EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 500));
  EXPECT_NE(events.find("oom_kill 0\n"), std::string::npos) << events;
  std::printf("%d pods under memory.max %s: exit %d, peak %s", kLargeNode, limit.c_str(), r.status, peak.c_str());
  for (const std::string& rel : {written[0], written[1], written.back()}) {
    EXPECT_EQ(readAll(at(rel) + "/cgroup.subtree_control"), controllers_) << rel;
  }
}

// Pods made and removed mid-run, as a kubelet does: every run ends with 0,
// or with the report of a pod that went, naming its file and saying so.
TEST_F(Kernel, ChurnEndsEveryRunByTheRules) {
  mk("qos.slice");
  const std::regex panic(
      R"(panic: (open|write|close) /sys/fs/cgroup/kubepods\.slice/qos\.slice/pod-\d+\.slice/cgroup\.subtree_control: )"
      R"((no such file or directory|no such device))");
  const ChurnRuns runs = runUnderChurn(kBin, scratch_, at("qos.slice"), Churner::Kind::cgroups, 2, 200, panic);
  ASSERT_EQ(runs.fault, "");
  EXPECT_GT(runs.raced, 0) << "no run met the churn: the test shows nothing";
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
