/*
 * Gives each plain field of a Metrics a number no other field has, feeds in four latencies, and
 * looks for every expected piece in the text metricsText makes. A value printed under another's
 * name would thus fail to match.
 */
#include "metrics.h"

#include <gtest/gtest.h>

namespace {

TEST(Metrics, EachValueUnderItsNameAndTheLatencyCumulative) {
  Metrics m;
  m.watching = false;
  m.watched = 7;
  m.lacking = 2;
  m.mends = 3;
  m.levelsWritten = 40;
  m.refusedNow = 1;
  m.refusals = 4;
  m.missed = 5;
  m.overflows = 6;
  m.lastMend = 1800000000;
  m.start = 1700000000;
  // Latencies go in as milliseconds and come out as seconds: 51 + 75 + 300 + 60000 = 60426 gives
  // the sum 60.426. Counts are cumulative, so 2 at 0.075 stays 2 until 300 makes it 3 at 0.5.
  m.observeLatency(51);    // the first bucket
  m.observeLatency(75);    // on a bound: in it
  m.observeLatency(300);   // 0.5
  m.observeLatency(60000); // past every bound: +Inf only
  const std::string text = metricsText(m);
  // Each piece is sought by itself, so the order of the pieces is not checked; lines joined in one
  // piece must follow each other directly.
  for (const char* line : {
           "# TYPE cgpropagate_watching gauge\ncgpropagate_watching 0\n",
           "cgpropagate_watched_cgroups 7\n",
           "cgpropagate_levels_lacking 2\n",
           "# TYPE cgpropagate_mends_total counter\ncgpropagate_mends_total 3\n",
           "cgpropagate_levels_written_total 40\n",
           "cgpropagate_levels_refused 1\n",
           "cgpropagate_refusals_total 4\n",
           "cgpropagate_missed_events_total 5\n",
           "cgpropagate_queue_overflows_total 6\n",
           "cgpropagate_last_mend_timestamp_seconds 1800000000\n",
           "cgpropagate_start_time_seconds 1700000000\n",
           "# TYPE cgpropagate_mend_latency_seconds histogram\n"
           "cgpropagate_mend_latency_seconds_bucket{le=\"0.075\"} 2\n"
           "cgpropagate_mend_latency_seconds_bucket{le=\"0.1\"} 2\n"
           "cgpropagate_mend_latency_seconds_bucket{le=\"0.25\"} 2\n"
           "cgpropagate_mend_latency_seconds_bucket{le=\"0.5\"} 3\n",
           "cgpropagate_mend_latency_seconds_bucket{le=\"10\"} 3\n"
           "cgpropagate_mend_latency_seconds_bucket{le=\"+Inf\"} 4\n"
           "cgpropagate_mend_latency_seconds_sum 60.426\n"
           "cgpropagate_mend_latency_seconds_count 4\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

}  // namespace
