#include "metrics.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "build_commit.h"
#include "output.h"
#include "path.h"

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
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text.append(".").append(digits);
  }
  return text;
}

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

// Returns a name for a temporary that no one can guess, which the
// collector does not read (it reads names that end in ".prom").
std::string temporaryName(const std::string& file) {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
    // Still unlikely to be taken: the name is tried again where it is.
    const uint64_t now = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] ^= static_cast<unsigned char>(now >> (8 * i));
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string name = "." + file + ".";
  for (const unsigned char b : bytes) name.append(1, kHex[b >> 4]).append(1, kHex[b & 15]);
  return name + ".tmp";
}

// Writes `text` whole into `fd`, with `mode` whatever the umask (0644 for
// the collector's user), and closes it.
Error writeWhole(Fd& fd, const std::string& shown, const std::string& text, mode_t mode) {
  if (::fchmod(fd.get(), mode) != 0) return callError("chmod of " + shown, errno);
  if (const int errnum = writeAll(fd.get(), text)) return sysError(Op::write, shown, errnum);
  if (const int errnum = fd.close()) return sysError(Op::close, shown, errnum);
  return {};
}

}  // namespace

std::string othersCanChange(int dirFd, const std::string& dir) {
  Fd at(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string path = dir;
  const uid_t self = ::geteuid();
  while (at.valid()) {
    struct stat st;
    if (::fstat(at.get(), &st) != 0) return "";
    // A sticky folder lets no one else rename or remove what is not theirs.
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
    if (st.st_uid != 0 && st.st_uid != self) return path + " is owned by uid " + std::to_string(st.st_uid);
    if (othersWrite) return path + " is writable by " + ((st.st_mode & S_IWOTH) != 0 ? "others" : "its group");
    Fd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat above;
    if (!up.valid() || ::fstat(up.get(), &above) != 0 || (above.st_dev == st.st_dev && above.st_ino == st.st_ino)) {
      return "";
    }
    at = std::move(up);
    // Named as given where it can be; a relative name runs out at ".".
    if (path.starts_with('/')) {
      path = dirName(path);
    } else {
      path.append("/..");
    }
  }
  return "";
}

std::string metricsText(const Metrics& m) {
  std::string out;
  family(out, "cgpropagate_build_info", "gauge", "The keeper's version and commit, as labels; always 1.");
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
  dir_ = std::move(dir);
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  failing_ = fd < 0;
  if (fd < 0) return sysError(Op::open, dir_, errno);
  dirFd_ = Fd(fd);
  shared_ = othersCanChange(dirFd_.get(), dir_);
  return {};
}

Error MetricsFile::publish(const Metrics& m, bool always) { return publishText(metricsText(m), always); }

Error MetricsFile::publishText(std::string text, bool always) {
  if (dir_.empty()) return {};
  // A folder that could not be opened is tried again at each look.
  if (!dirFd_.valid()) {
    if (!always) return {};
    if (Error err = open(dir_)) return err;
  }
  if (!always && text == written_) return {};
  Error err = write(text);
  failing_ = static_cast<bool>(err);
  if (!err) written_ = std::move(text);
  return err;
}

Error MetricsFile::remove() {
  if (!dirFd_.valid() || written_.empty()) return {};
  if (::unlinkat(dirFd_.get(), name_.c_str(), 0) != 0 && errno != ENOENT) {
    return callError("unlink of " + joinPath(dir_, name_), errno);
  }
  written_.clear();
  return {};
}

Error MetricsFile::write(const std::string& text) {
  std::string temporary;
  Fd fd;
  // O_EXCL: only a file this call makes is opened, never one found there.
  for (int tries = 0; !fd.valid(); ++tries) {
    temporary = temporaryName(name_);
    fd = Fd(::openat(dirFd_.get(), temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_));
    if (!fd.valid() && (errno != EEXIST || tries == 8)) return sysError(Op::open, joinPath(dir_, temporary), errno);
  }
  const std::string shown = joinPath(dir_, temporary);
  Error err = writeWhole(fd, shown, text, mode_);
  if (!err && ::renameat(dirFd_.get(), temporary.c_str(), dirFd_.get(), name_.c_str()) != 0) {
    err = callError("rename of " + shown, errno);
  }
  if (err) ::unlinkat(dirFd_.get(), temporary.c_str(), 0);
  return err;
}
