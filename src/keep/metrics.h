#pragma once

// What the keeper counts, in Prometheus's text format.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

// The metrics' file in the textfile collector's folder (--metrics).
inline constexpr std::string_view kMetricsFile = "cgpropagate.prom";

