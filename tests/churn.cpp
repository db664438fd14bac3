/*
 * Forks a process that keeps making and removing pod directories, and judges runs of a binary on
 * the tree meanwhile. The constructor forks and leaves the child in its loop; the destructor stops
 * and reaps it. Both processes share one atomic counter, which runUnderChurn compares before and
 * after each run to tell whether the churn moved on. churnFault decides whether the run ended by
 * the rules.
 */
#include "churn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <cstdio>
#include <new>
#include <random>
#include <sstream>
#include <vector>

#include "tree.h"

namespace {

volatile sig_atomic_t stopping = 0;

void onTerm(int) { stopping = 1; }

const char* const kFiles[] = {"cgroup.controllers", "cgroup.subtree_control", "memory.max", "cgroup.procs"};

void makeFiles(const std::string& dir) {
  for (const char* name : kFiles) {
    const std::string content = Churner::contentOf(name);
    const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    (void)!::write(fd, content.data(), content.size());
    ::close(fd);
  }
}

void makePod(const std::string& pod, Churner::Kind kind) {
  if (::mkdir(pod.c_str(), 0755) != 0) return;
  if (kind == Churner::Kind::files) makeFiles(pod);
  for (const char* scope : {"/cri-containerd-a.scope", "/cri-containerd-b.scope"}) {
    if (::mkdir((pod + scope).c_str(), 0755) == 0 && kind == Churner::Kind::files) makeFiles(pod + scope);
  }
}

void removePod(const std::string& pod, Churner::Kind kind) {
  if (kind == Churner::Kind::files) return removeTree(pod);
  // A cgroup goes with rmdir once it has no children.
  for (const char* scope : {"/cri-containerd-a.scope", "/cri-containerd-b.scope"}) ::rmdir((pod + scope).c_str());
  ::rmdir(pod.c_str());
}

}  // namespace

std::string Churner::contentOf(const std::string& name) {
  if (name == "cgroup.controllers") return "cpu io\n";
  if (name == "memory.max") return "max\n";
  return "";
}

Churner::Churner(std::string dir, Kind kind, unsigned seed) {
  // Mapped shared and before the fork, so that both processes use the same counter. An ordinary
  // member would be copied at the fork, and the parent would never see it grow.
  void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return;
  changes_ = new (shared) std::atomic<long>(0);
  pid_ = ::fork();
  // The parent returns here, as does a failed fork, with `pid_` at -1 and the count staying 0.
  if (pid_ != 0) return;
  // Stops between two steps, so that no file is left half made.
  ::signal(SIGTERM, onTerm);
  std::mt19937 rng(seed);
  while (!stopping) {
    // What is on disk picks the step: a pod that exists is removed, a missing one is made. The
    // numbers run from 0 to 63.
    const std::string pod = dir + "/pod-" + std::to_string(rng() % kPods) + ".slice";
    struct stat st;
    if (::stat(pod.c_str(), &st) == 0) {
      removePod(pod, kind);
    } else {
      makePod(pod, kind);
    }
    changes_->fetch_add(1);
    if (rng() % 8 == 0) ::sched_yield();
  }
  // Skips the exit handlers and the flushing of stdio buffers that the fork copied from the
  // parent.
  _exit(0);
}

Churner::~Churner() {
  // The check matters: kill with -1 would signal every process that this one may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (changes_ != nullptr) ::munmap(changes_, sizeof(std::atomic<long>));
}

long Churner::changes() const { return changes_ == nullptr ? 0 : changes_->load(); }

std::string churnFault(const RunResult& r, const std::regex& panic) {
  if (r.timedOut) return "timed out";
  if (!r.out.empty()) return "wrote to standard output";
  if (r.status == 0) return "";
  if (r.status != 2) return "exit status " + std::to_string(r.status) + ": " + r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Starts at 1 because the path stands on the line before the panic: after a line "/a/b" the
  // panic must contain " /a/b: ".
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].starts_with("panic: ")) continue;
    if (!std::regex_match(lines[i], panic)) return "unexpected report: " + lines[i];
    if (lines[i].find(" " + lines[i - 1] + ": ") == std::string::npos) return "panic names another path: " + r.err;
    // The pod went: the hint must say so, not blame its parent or the line.
    if (i + 1 == lines.size() || lines[i + 1].find(" was removed ") == std::string::npos) {
      return "hint does not say that the pod went: " + r.err;
    }
    return "";
  }
  return "status 2 without a panic line: " + r.err;
}

ChurnRuns runUnderChurn(const std::string& binary, const std::string& tree, const std::string& churned,
                        Churner::Kind kind, unsigned seed, int runs, const std::regex& panic) {
  ChurnRuns out;
  // Destroyed on either return, so the churn has stopped before the caller looks at the tree.
  Churner churn(churned, kind, seed);
  for (int i = 0; i < runs; ++i) {
    const long before = churn.changes();
    const RunResult r = runSandboxed(binary, {tree});
    if (const std::string fault = churnFault(r, panic); !fault.empty()) {
      out.fault = "run " + std::to_string(i) + ": " + fault;
      return out;
    }
    out.failed += r.status == 2;
    out.raced += churn.changes() != before;
  }
  std::printf("%d runs under churn: %d raced a change, %d ended in a reported race\n", runs, out.raced, out.failed);
  return out;
}
