/*
 * Lays out ordinary directories and files in the shape of a kubepods cgroup tree. makeNodeTree
 * makes the root and the two QoS slices first, then each pod followed by its containers, because
 * mkdir creates one level at a time. A single generator, seeded once, is drawn on for all the
 * random names. The first failure ends the build, leaves what was already made in place, and
 * passes its path back through `failed`.
 */
#include "nodetree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <random>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 40> kInterfaceFiles = {
    "cgroup.controllers", "cgroup.events",   "cgroup.freeze",    "cgroup.kill",         "cgroup.max.depth",
    "cgroup.max.descendants", "cgroup.pressure", "cgroup.procs", "cgroup.stat",         "cgroup.subtree_control",
    "cgroup.threads",     "cgroup.type",     "cpu.idle",         "cpu.max",             "cpu.max.burst",
    "cpu.pressure",       "cpu.stat",        "cpu.weight",       "cpu.weight.nice",     "cpuset.cpus",
    "cpuset.cpus.effective", "cpuset.mems",  "cpuset.mems.effective", "hugetlb.2MB.current", "hugetlb.2MB.max",
    "io.max",             "io.pressure",     "io.stat",          "io.weight",           "memory.current",
    "memory.events",      "memory.high",     "memory.low",       "memory.max",          "memory.min",
    "memory.stat",        "memory.swap.max", "pids.current",     "pids.max",            "pids.peak",
};

// Makes the cgroup directory `path` with its interface files; false, with
// `failed` set, when something could not be made.
bool cgroupDir(const std::string& path, std::string& failed) {
  // Set before each attempt, so that an early return already names the right path; only full
  // success clears it.
  failed = path;
  // An existing directory fails here too, with EEXIST, so the tree needs a `dir` that is not there
  // yet.
  if (::mkdir(path.c_str(), 0755) != 0) return false;
  for (std::string_view name : kInterfaceFiles) {
    failed = path + "/" + std::string(name);
    const int fd = ::open(failed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    constexpr std::string_view offered = "cpuset cpu io memory hugetlb pids rdma misc\n";
    // Only cgroup.controllers gets content; the other files stay empty. The result is kept until
    // after the close, so a failed write does not leak the descriptor.
    const bool ok = name != "cgroup.controllers" ||
                    ::write(fd, offered.data(), offered.size()) == static_cast<ssize_t>(offered.size());
    if (::close(fd) != 0 || !ok) return false;
  }
  failed.clear();
  return true;
}

std::string hex(std::mt19937_64& rng, size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  while (out.size() < digits) out += kDigits[rng() % 16];
  return out;
}

// A pod UID as systemd names it in a slice: dashes escaped to underscores.
std::string podUid(std::mt19937_64& rng) {
  return hex(rng, 8) + "_" + hex(rng, 4) + "_" + hex(rng, 4) + "_" + hex(rng, 4) + "_" + hex(rng, 12);
}

}  // namespace

size_t makeNodeTree(const std::string& dir, size_t pods, size_t containers, unsigned long seed,
                    std::string& failed) {
  std::mt19937_64 rng(seed);
  const std::string besteffort = dir + "/kubepods-besteffort.slice";
  const std::string burstable = dir + "/kubepods-burstable.slice";
  if (!cgroupDir(dir, failed) || !cgroupDir(besteffort, failed) || !cgroupDir(burstable, failed)) return 0;
  for (size_t i = 0; i < pods; ++i) {
    std::string pod;
    // Pods go round the three parents in turn: with five pods, 0 and 3 land in the root, 1 and 4
    // in besteffort, 2 in burstable.
    switch (i % 3) {
      case 0: pod = dir + "/kubepods-pod" + podUid(rng) + ".slice"; break;
      case 1: pod = besteffort + "/kubepods-besteffort-pod" + podUid(rng) + ".slice"; break;
      default: pod = burstable + "/kubepods-burstable-pod" + podUid(rng) + ".slice"; break;
    }
    if (!cgroupDir(pod, failed)) return 0;
    for (size_t c = 0; c < containers; ++c) {
      if (!cgroupDir(pod + "/cri-containerd-" + hex(rng, 64) + ".scope", failed)) return 0;
    }
  }
  return 3 + pods;
}
