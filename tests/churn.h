#pragma once

#include <sys/types.h>

#include <atomic>
#include <regex>
#include <string>

#include "sandbox.h"

// A second process that creates and removes pod slices, each with two
// container scopes, below `dir` at random until it is destroyed: the
// coming and going of pods on a live node.
class Churner {
 public:
  enum class Kind { files, cgroups };  // a plain tree, or a cgroup2 one (mkdir and rmdir only)

  Churner(std::string dir, Kind kind, unsigned seed);
  ~Churner();
  Churner(const Churner&) = delete;
  Churner& operator=(const Churner&) = delete;

  static constexpr int kPods = 64;
  // How many pods it has made or removed so far: a run during which this
  // grows raced the churn.
  long changes() const;
  // What the churner writes into its files, by name.
  static std::string contentOf(const std::string& name);

 private:
  pid_t pid_ = -1;
  std::atomic<long>* changes_ = nullptr;  // shared with the churning process
};

// Returns what is wrong with a run made during churn, or "" when it ended by
// the rules: status 0, or status 2 with a panic line that `panic` matches and
// that names the path printed just before it.
std::string churnFault(const RunResult& r, const std::regex& panic);

// What `runs` runs of `binary` on `tree` came to while a Churner of `kind`
// changed `churned`.
struct ChurnRuns {
  int raced = 0;        // runs during which the churner changed something
  int failed = 0;       // runs that ended in a reported race
  std::string fault;    // what the first run that broke the rules did, or ""
};
ChurnRuns runUnderChurn(const std::string& binary, const std::string& tree, const std::string& churned,
                        Churner::Kind kind, unsigned seed, int runs, const std::regex& panic);
