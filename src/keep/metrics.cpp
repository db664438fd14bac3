/*
 * Counts mend latencies into buckets and renders all the metrics as Prometheus text.
 * observeLatency raises at most one bucket for each mend, and metricsText adds the buckets up as
 * it writes them, since the format wants cumulative counts. Rendering changes nothing and adds no
 * time of its own, so equal metrics give equal text, which lets a publisher skip a write by
 * comparing.
 */
#include "metrics.h"

#include <stdio.h>

#include "build_commit.h"

void Metrics::observeLatency(long ms) {
  // A negative time would turn into a huge number in the unsigned sum below.
  if (ms < 0) ms = 0;
  for (size_t i = 0; i < kLatencyBucketsMs.size(); ++i) {
    // Bounds are inclusive, as "le" means: 100 ms falls in the second bucket, 101 in the third. A
    // time above 10000 ms enters no bucket and shows only in the count and the sum.
    if (ms <= kLatencyBucketsMs[i]) {
      ++latencyBuckets[i];
      break;
    }
  }
  ++latencyCount;
  latencySumMs += static_cast<uint64_t>(ms);
}

namespace {

// Milliseconds as seconds, with no more digits than they need ("0.05", "12").
std::string seconds(uint64_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (const uint64_t frac = ms % 1000; frac != 0) {
    // Adding 1000 keeps the leading zeros: 50 becomes "1050", then "050", then "05" once trimmed,
    // so 50 ms reads "0.05". The trimming stops before the text is empty because `frac` isn't
    // zero.
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text.append(".").append(digits);
  }
  return text;
}

// Goes before the samples of its metric. `help` is written unescaped, so it must hold no line feed
// or backslash.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// `name` may carry its labels in braces, already quoted; `value` is text, so that fractions pass
// as well as counts.
void sample(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(" ").append(value).append("\n");
}

void gauge(std::string& out, std::string_view name, std::string_view help, uint64_t value) {
  family(out, name, "gauge", help);
  sample(out, name, std::to_string(value));
}

void counter(std::string& out, std::string_view name, std::string_view help, uint64_t value) {
  family(out, name, "counter", help);
  sample(out, name, std::to_string(value));
}

}  // namespace

std::string metricsText(const Metrics& m) {
  std::string out;
  family(out, "cgpropagate_build_info", "gauge", "The keeper's version and commit, as labels; always 1.");
  // The macros must be string literals, as they are joined to their neighbours at compile time.
  sample(out, "cgpropagate_build_info{commit=\"" CGP_COMMIT "\",version=\"" CGP_VERSION "\"}", "1");
  gauge(out, "cgpropagate_watching", "Whether the keeper watches every cgroup (1) or looks every --fallback seconds (0).",
        m.watching ? 1 : 0);
  gauge(out, "cgpropagate_watched_cgroups", "Cgroups watched with inotify, the parent of kubepods.slice included.",
        m.watched);
  gauge(out, "cgpropagate_levels_lacking", "Levels that lack part of the line, as the keeper last read or wrote them.",
        m.lacking);
  counter(out, "cgpropagate_mends_total", "Mends: looks that wrote the line into at least one level.", m.mends);
  counter(out, "cgpropagate_levels_written_total", "Levels the line was written into.", m.levelsWritten);
  gauge(out, "cgpropagate_levels_refused", "Levels the kernel refuses the line at now.", m.refusedNow);
  counter(out, "cgpropagate_refusals_total", "Levels the kernel refused the line at, each counted once per refusal.",
          m.refusals);
  counter(out, "cgpropagate_missed_events_total",
          "Safety looks that mended a level no event had told of.", m.missed);
  counter(out, "cgpropagate_queue_overflows_total", "Overflows of the inotify event queue.", m.overflows);
  gauge(out, "cgpropagate_last_mend_timestamp_seconds", "When the last mend was made, 0 before the first.",
        static_cast<uint64_t>(m.lastMend));
  gauge(out, "cgpropagate_start_time_seconds", "When the keeper started.", static_cast<uint64_t>(m.start));
  const std::string_view latency = "cgpropagate_mend_latency_seconds";
  family(out, latency, "histogram", "Time from the first event of a loss to the whole line.");
  uint64_t below = 0;
  for (size_t i = 0; i < m.latencyBuckets.size(); ++i) {
    // Buckets of 2, 1 and 0 are written as 2, 3 and 3.
    below += m.latencyBuckets[i];
    sample(out, std::string(latency) + "_bucket{le=\"" + seconds(static_cast<uint64_t>(Metrics::kLatencyBucketsMs[i])) +
                    "\"}", std::to_string(below));
  }
  // Takes the full count, not `below`, which leaves out times over the last bound; the format
  // wants this bucket equal to _count.
  sample(out, std::string(latency) + "_bucket{le=\"+Inf\"}", std::to_string(m.latencyCount));
  // Kept in milliseconds and turned into seconds only here, so the sum stays exact: 1250 is
  // written as 1.25.
  sample(out, std::string(latency) + "_sum", seconds(m.latencySumMs));
  sample(out, std::string(latency) + "_count", std::to_string(m.latencyCount));
  return out;
}
