#pragma once

// What the keeper counts, in Prometheus's text format, and the file it
// publishes whole and renamed into place (its metrics, its state).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "error.h"
#include "fd.h"

// What the keeper counts, for Prometheus. Times are seconds since 1970.
struct Metrics {
  // The upper bounds of the mend latency's buckets, in milliseconds: a
  // mend after an event takes the batching window (50 ms) and a little.
  static constexpr std::array<long, 8> kLatencyBucketsMs = {75, 100, 250, 500, 1000, 2500, 5000, 10000};

  bool watching = true;
  uint64_t watched = 0;        // cgroups watched, the root's parent included
  uint64_t lacking = 0;        // levels that lack part of the line now, as last read
  uint64_t mends = 0;          // looks that wrote the line somewhere
  uint64_t levelsWritten = 0;
  uint64_t refusedNow = 0;     // levels the kernel refuses the line at now
  uint64_t refusals = 0;       // levels refused, each counted once per refusal
  uint64_t missed = 0;         // safety looks that mended what no event told of
  uint64_t overflows = 0;      // of the inotify queue
  int64_t lastMend = 0;        // 0 before the first
  int64_t start = 0;
  std::array<uint64_t, kLatencyBucketsMs.size()> latencyBuckets{};  // each its own, not cumulative
  uint64_t latencyCount = 0;
  uint64_t latencySumMs = 0;

  // Counts a mend whose first event came `ms` milliseconds before the line was whole.
  void observeLatency(long ms);
};

// Returns `m` in Prometheus's text format.
std::string metricsText(const Metrics& m);

// Returns why another user could change the folder open as `dirFd`, named
// `dir`: it or a folder above it is owned by someone else than root or
// this user, or writable by its group or others without the sticky bit;
// "" where no one else can.
std::string othersCanChange(int dirFd, const std::string& dir);

// DIR/cgpropagate.prom, for node-exporter's textfile collector: written
// whole into a temporary file in DIR, then renamed over it, so that a
// scrape never reads half of it. The temporary is made anew each time,
// under a name no one can guess, so that nothing another user puts in DIR
// (a FIFO, a link, a file of theirs) is ever opened: none can block the
// keeper, be written through, or be published as its file.
class MetricsFile {
 public:
  static constexpr std::string_view kName = "cgpropagate.prom";

  // The file DIR/`name` with permissions `mode`: the metrics' own by
  // default, or another that the keeper publishes the same way (its state,
  // its own copy).
  explicit MetricsFile(std::string name = std::string(kName), mode_t mode = 0644)
      : name_(std::move(name)), mode_(mode) {}

  // Opens DIR.
  Error open(std::string dir);
  // Why another user could change DIR (it, or a folder above it, is
  // theirs, or writable by others), or "" where none can; set by open.
  const std::string& shared() const { return shared_; }
  // Writes `m` when it differs from what was written last, or whatever it
  // is when `always` (a heartbeat, when a folder that could not be opened
  // is tried again). Returns the failure, if any.
  Error publish(const Metrics& m, bool always);
  // The same with `text` as it is.
  Error publishText(std::string text, bool always);
  // Removes the file, where it was written: the keeper stops.
  Error remove();
  // Whether the last try to open or write failed: a publish that tried
  // nothing since (between looks) leaves it so.
  bool failing() const { return failing_; }

 private:
  Error write(const std::string& text);

  std::string name_;
  mode_t mode_;
  std::string dir_;
  Fd dirFd_;
  std::string shared_;
  std::string written_;
  bool failing_ = false;
};
