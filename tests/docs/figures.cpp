// Prints the keeper's figures that its docs state, "name<TAB>value", for
// figures.py: each text that names one must follow the code.
#include <cstdio>
#include <string>

#include "events.h"
#include "keep_defaults.h"
#include "log.h"
#include "mend_log.h"
#include "metrics.h"
#include "signals.h"
#include "state.h"

int main() {
  std::string out;
  auto put = [&out](const char* name, long value) {
    out.append(name).append("\t").append(std::to_string(value)).append("\n");
  };
  put("batchQuietMs", kQuietMs);
  put("batchMaxMs", kMaxWindowMs);
  put("settleMs", kSettleMs);
  put("maxEpisodeMs", kMaxEpisodeMs);
  put("logQueue", static_cast<long>(Log::kMaxWaiting));
  put("signalQuietMs", IgnoredSignals::kQuietMs);
  put("defaultSafety", kDefaultSafety);
  put("defaultFallback", kDefaultFallback);
  for (long ms : Metrics::kLatencyBucketsMs) put("latencyBucketMs", ms);
  put("stateSlackMs", kStateSlackSeconds * 1000);
  out.append("stateDir\t").append(kDefaultStateDir).append("\n");
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
