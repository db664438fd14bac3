/*
 * Keeps the keeper's counts, forms them as Prometheus text and publishes that text as a file in a
 * folder. observeLatency() feeds the histogram, metricsText() turns a Metrics into the whole text,
 * and MetricsFile::publish() writes it when it differs from the last text written or when the
 * caller insists. The file is replaced by a rename, so a reader finds either the old text or the
 * new one, whole.
 */
#include "metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "path.h"

// Counts a latency in the first bucket whose bound holds it, which relies on bounds in ascending
// order. One past the last bound enters no bucket, only the count and the sum, and so shows up
// under +Inf alone. A negative latency counts as 0, since the sum is unsigned.
void Metrics::observeLatency(long ms) {
  if (ms < 0) ms = 0;
  for (size_t i = 0; i < kLatencyBucketsMs.size(); ++i) {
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
    // Adding 1000 keeps the leading zeros: 50 ms gives "1050", then "050", then "05", and so
    // "0.05". As frac is not 0, the trimming stops at a digit before the string runs empty.
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text.append(".").append(digits);
  }
  return text;
}

// The format wants these two lines once per metric, ahead of its samples; the histogram's _bucket,
// _sum and _count samples share one such pair.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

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
  gauge(out, "cgpropagate_watching", "Whether the keeper watches every cgroup (1) or looks every --fallback seconds (0).",
        m.watching ? 1 : 0);
  gauge(out, "cgpropagate_watched_cgroups", "Cgroups watched with inotify, the parent of kubepods.slice included.",
        m.watched);
  gauge(out, "cgpropagate_levels_lacking", "Levels that lacked part of the line after the last look at every level.",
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
  // The stored buckets are separate, but the format wants each to include all smaller ones: stored
  // counts of 2, 0 and 3 go out as 2, 2 and 5.
  uint64_t below = 0;
  for (size_t i = 0; i < m.latencyBuckets.size(); ++i) {
    below += m.latencyBuckets[i];
    sample(out, std::string(latency) + "_bucket{le=\"" + seconds(static_cast<uint64_t>(Metrics::kLatencyBucketsMs[i])) +
                    "\"}", std::to_string(below));
  }
  sample(out, std::string(latency) + "_bucket{le=\"+Inf\"}", std::to_string(m.latencyCount));
  sample(out, std::string(latency) + "_sum", seconds(m.latencySumMs));
  sample(out, std::string(latency) + "_count", std::to_string(m.latencyCount));
  return out;
}

Error MetricsFile::open(std::string dir) {
  // The name is kept even if opening fails, because publish() needs it to try again; an empty name
  // means that nothing is published.
  dir_ = std::move(dir);
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError(Op::open, dir_, errno);
  dirFd_ = Fd(fd);
  return {};
}

Error MetricsFile::publish(const Metrics& m, bool always) {
  if (dir_.empty()) return {};
  // A folder that could not be opened is tried again at each look.
  if (!dirFd_.valid()) {
    // Without `always`, a folder that is not open is no error here: the call does nothing and
    // leaves the retry to a later one.
    if (!always) return {};
    if (Error err = open(dir_)) return err;
  }
  std::string text = metricsText(m);
  if (!always && text == written_) return {};
  if (Error err = write(text)) return err;
  // Remembered only after the write succeeded, so a text that failed to go out is tried again at
  // the next call, even if no number has changed.
  written_ = std::move(text);
  return {};
}

Error MetricsFile::write(const std::string& text) {
  // The collector reads only names that end in ".prom".
  const std::string temporary = std::string(kName) + ".tmp";
  const std::string shown = joinPath(dir_, temporary);
  // The temporary file lies in the same folder, as a rename cannot cross file systems. O_TRUNC
  // clears what a failed attempt left there, and O_NOFOLLOW refuses a symbolic link under that
  // name.
  Fd fd(::openat(dirFd_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return sysError(Op::open, shown, errno);
  // For the collector's user, whatever the keeper's umask.
  if (::fchmod(fd.get(), 0644) != 0) return callError("chmod of " + shown, errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO stands in for it; carrying on could loop for
    // ever.
    if (n <= 0) return sysError(Op::write, shown, n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so this comes before the rename: on
  // failure the published file keeps its old text.
  if (const int errnum = fd.close()) return sysError(Op::close, shown, errnum);
  if (::renameat(dirFd_.get(), temporary.c_str(), dirFd_.get(), std::string(kName).c_str()) != 0) {
    return callError("rename of " + shown, errno);
  }
  return {};
}
