// cgpropagate-keep [--safety=SECONDS] [--fallback=SECONDS] [--metrics=DIR]
// [--state=DIR] [--log-format=text|json]: keeps the enable line at every level below kubepods.slice. It watches every level
// with inotify, reads what an event touched, and writes the line into the
// levels that lack part of it, and only those. A level the kernel refuses
// is said once and tried again later; every other level is kept. A full
// look every --safety seconds mends what no event told; where it cannot
// watch (an inotify limit), it says so once and looks every --fallback
// seconds instead, trying to watch again each time. One log line per mend,
// none while nothing is lost. With --metrics, DIR/cgpropagate.prom counts
// what it did, for node-exporter's textfile collector; with --state,
// DIR/state is what its probes read. SIGTERM and SIGINT end it with 0.
// The probes --check, --alive and --walk, and --copy-to, run instead of it.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cgroup_tree.h"
#include "check.h"
#include "contains.h"
#include "control.h"
#include "controllers.h"
#include "error.h"
#include "events.h"
#include "exit_status.h"
#include "fd.h"
#include "inotify_limits.h"
#include "keep_defaults.h"
#include "levels.h"
#include "log.h"
#include "log_output.h"
#include "look.h"
#include "mend.h"
#include "mend_log.h"
#include "metrics.h"
#include "path.h"
#include "published_file.h"
#include "refusals.h"
#include "self_copy.h"
#include "signals.h"
#include "standard_fds.h"
#include "state.h"
#include "watches.h"

namespace {

constexpr long kMaxSeconds = 86400;

struct Options {
  long safety = kDefaultSafety;
  long fallback = kDefaultFallback;
  std::string metrics;  // the textfile collector's folder, or none
  std::string state;     // its own folder, for its probes; a probe's default is kDefaultStateDir
  bool json = false;    // log lines as JSON objects
  // A probe instead of the keeper: whether its state says every level
  // holds the line (check), whether its state is fresh (alive), or a read
  // of every level (walk).
  enum class Probe { none, check, alive, walk } probe = Probe::none;
  std::string copyTo;  // a folder to copy the program into, for a probe's container without it
  bool valid = true;
};

// Returns `text` as a number of seconds from 1 to a day, or 0.
long parseSeconds(std::string_view text) {
  long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > kMaxSeconds) return 0;
  return seconds;
}

Options parseOptions(int argc, char** argv) {
  Options opt;
  Options invalid;
  invalid.valid = false;
  const std::string_view first = argc > 1 ? argv[1] : "";
  using Probe = Options::Probe;
  opt.probe = first == "--check" ? Probe::check : first == "--alive" ? Probe::alive : first == "--walk" ? Probe::walk : Probe::none;
  if (argc == 2 && first.starts_with("--copy-to=") && first.size() > 10) {
    opt.copyTo = first.substr(10);
    return opt;
  }
  if (opt.probe != Probe::none) {
    opt.state = kDefaultStateDir;
    // A probe takes the keeper's folder alone, and a walk nothing.
    if (argc == 3 && opt.probe != Probe::walk && std::string_view(argv[2]).starts_with("--state=") &&
        std::string_view(argv[2]).size() > 8) {
      opt.state = std::string_view(argv[2]).substr(8);
      return opt;
    }
    return argc == 2 ? opt : invalid;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--metrics=") && arg.size() > 10) {
      opt.metrics = arg.substr(10);
      continue;
    }
    if (arg.starts_with("--state=") && arg.size() > 8) {
      opt.state = arg.substr(8);
      continue;
    }
    if (arg == "--log-format=text" || arg == "--log-format=json") {
      opt.json = arg.ends_with("json");
      continue;
    }
    long* value = arg.starts_with("--safety=") ? &opt.safety : arg.starts_with("--fallback=") ? &opt.fallback : nullptr;
    if (value == nullptr || (*value = parseSeconds(arg.substr(arg.find('=') + 1))) == 0) return invalid;
  }
  return opt;
}

long monotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Returns the time now in RFC 3339, UTC: to the second for the text, to
// the millisecond for JSON.
std::string timeNow(bool millis) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc;
  char stamp[40] = "";
  if (gmtime_r(&now.tv_sec, &utc) == nullptr) return stamp;
  if (!millis) {
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  } else {
    const size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    snprintf(stamp + n, sizeof stamp - n, ".%03ldZ", now.tv_nsec / 1000000);
  }
  return stamp;
}

std::string textStamped(const Entry& entry) { return textLine(entry, timeNow(false)); }
std::string jsonStamped(const Entry& entry) { return jsonLine(entry, timeNow(true)); }

// What woke the loop.
struct Woke {
  bool signal = false;
  bool events = false;
  bool logReady = false;
  Error err;  // the wait itself failed
};

class Keeper {
 public:
  Keeper(const Options& opt, Log& log, int signalFd)
      : opt_(opt), log_(log), signalFd_(signalFd), root_(kRoot), watches_(root_, std::string(kRootParent)) {}

  // Runs until SIGTERM or SIGINT (kExitSuccess) or a failure of its own
  // descriptors (kExitFailure).
  int run() {
    metrics_.start = time(nullptr);
    if (!opt_.metrics.empty()) {
      if (Error err = metricsFile_.open(opt_.metrics)) sayFailure(metricsFailure_, "cannot write the metrics: ", err);
      sayMetricsShared();
    }
    // Its probes' state from the first: a long first look is no stopped keeper.
    if (!opt_.state.empty()) {
      if (Error err = stateFile_.open(opt_.state)) sayFailure(stateFailure_, "cannot write its state: ", err);
    }
    lookedAt_ = metrics_.start;
    publishState(true, Verdict{.status = Verdict::unknown, .line = "cannot tell: its first look at every level is under way"});
    const long now = monotonicMs();
    std::vector<std::string> levels = watchOrList(watch());
    look(levels, causeOf("the start"), now, Kind::everywhere);
    lookDue_ = now + interval() * 1000;
    lookedAt_ = time(nullptr);
    publishMetrics(true);
    publishState(true);
    while (!stopped_ && !failed_) {
      const Woke woke = wait(nextDue());
      if (woke.err) return fail(woke.err);
      if (woke.signal) takeSignals();
      if (woke.logReady) log_.flush();
      if (woke.events) readEvents(monotonicMs());
      if (stopped_ || failed_) break;
      const long at = monotonicMs();
      if (batch_ && at >= windowEnd(batch_->first, batch_->last)) takeBatch(at);
      const bool looked = at >= lookDue_;
      if (looked) {
        lookEverywhere(at);
        lookDue_ = monotonicMs() + interval() * 1000;
      }
      if (const std::optional<long> due = mendLog_.due(); due && monotonicMs() >= *due) say(mendLog_.take());
      for (const std::string& line : ignored_.due(monotonicMs())) say(line);
      // Each look at every level rewrites the file: its time is a heartbeat.
      publishMetrics(looked);
      publishState(looked);
    }
    say(mendLog_.take());
    // Stopped as asked: no heartbeat is left behind to go stale. A keeper
    // that fails or is killed leaves it, and the stale heartbeat says so.
    if (!failed_) {
      if (Error err = metricsFile_.remove()) say("cannot remove the metrics: " + err.msg, Level::warning);
      // Nor a state that says it is gone only once it is stale.
      if (Error err = stateFile_.remove()) say("cannot remove its state: " + err.msg, Level::warning);
    }
    return failed_ ? kExitFailure : kExitSuccess;
  }

 private:
  // Events read, not acted on yet.
  struct Batch {
    Asks asks;
    long first = 0;
    long last = 0;
  };

  // What a look covers, for what it counts.
  using Kind = LookKind;

  long interval() const { return watching_ ? opt_.safety : opt_.fallback; }

  void publishMetrics(bool always) {
    metrics_.watching = watching_;
    metrics_.watched = watching_ ? watches_.table().size() + (watches_.table().parentWd >= 0 ? 1 : 0) : 0;
    metrics_.refusedNow = refusals_.said();
    metrics_.lacking = lacking_.size();
    if (Error err = metricsFile_.publish(metricsText(metrics_), always)) {
      sayFailure(metricsFailure_, "cannot write the metrics: ", err);
    } else if (!metricsFile_.failing()) {
      metricsFailure_.clear();  // said again should it fail again
    }
    sayMetricsShared();  // a folder opened at a later look
  }

  // Says once that another user could change the metrics folder: its
  // writes stay safe, but what it publishes there may not stay its own.
  void sayMetricsShared() {
    if (metricsFile_.shared().empty() || metricsSharedSaid_) return;
    metricsSharedSaid_ = true;
    say("the metrics folder " + opt_.metrics + " can be changed by another user (" + metricsFile_.shared() +
            "): make it and every folder above it root's and writable by root alone",
        Level::warning);
  }

  // Says a failure to write a file of its own once while it lasts (`said`
  // holds it): it is not worth a line per look.
  void sayFailure(std::string& said, std::string_view what, const Error& err) {
    if (err.msg == said) return;
    said = err.msg;
    say(std::string(what) + err.msg, Level::warning);
  }

  // Publishes its state for its probes: what it knows now, or `verdict`.
  void publishState(bool always, std::optional<Verdict> verdict = std::nullopt) {
    if (opt_.state.empty()) return;
    const KeeperState state{.looked = lookedAt_, .every = interval(), .verdict = verdict ? *verdict : stateVerdict()};
    publishedVerdict_ = state.verdict;
    stateBeatMs_ = monotonicMs();
    writeState(state, always);
  }

  // A long mend (thousands of levels under a CPU limit) is no stopped
  // keeper: every few seconds of it, its state says it still looks, with
  // the verdict it gave before, which the mend has not settled yet.
  void beatDuringMend() {
    if (opt_.state.empty() || monotonicMs() - stateBeatMs_ < std::min<long>(kStateBeatMs, interval() * 500)) return;
    stateBeatMs_ = monotonicMs();
    writeState(KeeperState{.looked = time(nullptr), .every = interval(), .verdict = publishedVerdict_}, true);
  }

  void writeState(const KeeperState& state, bool always) {
    if (Error err = stateFile_.publish(stateText(state), always)) {
      sayFailure(stateFailure_, "cannot write its state: ", err);
    } else if (!stateFile_.failing()) {
      stateFailure_.clear();
    }
  }

  // What its probe says of the levels as it knows them, reading none.
  Verdict stateVerdict() const {
    if (!controllersFailure_.empty()) return Verdict{.status = Verdict::unknown, .line = "cannot tell: " + controllersFailure_};
    const size_t levels = watching_ ? watches_.table().size() : levelsListed_;
    if (levels == 0) return Verdict{.status = Verdict::unknown, .line = "cannot tell: there is no " + root_};
    const Controllers line = controllersOf(lineText_);
    return verdictOf(lacking_.lack(), levels, line.names);
  }

  static Cause causeOf(std::string words) {
    Cause cause;
    cause.add(std::move(words));
    return cause;
  }

  void say(const Entry& entry) {
    if (!entry.words.empty()) log_.say(entry);
  }
  void say(std::string_view words, Level level = Level::info) { say(Entry{std::string(words), level}); }

  int fail(const Error& err) {
    say(mendLog_.take());
    say("stopping: " + err.msg, Level::error);
    failed_ = true;
    return kExitFailure;
  }

  long nextDue() const {
    long due = lookDue_;
    if (batch_) due = std::min(due, windowEnd(batch_->first, batch_->last));
    if (const std::optional<long> at = mendLog_.due()) due = std::min(due, *at);
    if (const std::optional<long> at = ignored_.nextDue()) due = std::min(due, *at);
    return due;
  }

  // Waits until `due` (monotonic ms) for a signal, an event, or room in the log.
  Woke wait(long due) {
    Woke woke;
    for (;;) {
      const long left = due - monotonicMs();
      if (left <= 0) return woke;
      pollfd fds[3] = {{signalFd_, POLLIN, 0}, {watches_.fd(), POLLIN, 0}, {log_.fd(), POLLOUT, 0}};
      // An fd of -1 is left out by poll.
      if (!watching_) fds[1].fd = -1;
      if (!log_.waiting()) fds[2].fd = -1;
      const int n = ::poll(fds, 3, static_cast<int>(std::min(left, 3600000L)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        woke.err = callError("poll", errno);
        return woke;
      }
      if (n == 0) continue;
      woke.signal = (fds[0].revents & POLLIN) != 0;
      woke.events = (fds[1].revents & (POLLIN | POLLERR)) != 0;
      woke.logReady = (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
      return woke;
    }
  }

  void takeSignals() {
    for (;;) {
      signalfd_siginfo info;
      const ssize_t n = ::read(signalFd_, &info, sizeof info);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n != static_cast<ssize_t>(sizeof info)) {
        fail(callError("read of the signal descriptor", n < 0 ? errno : EIO));
        return;
      }
      const int signo = static_cast<int>(info.ssi_signo);
      switch (actionOf(signo)) {
        case SignalAction::stop: stopped_ = true; break;
        case SignalAction::reap: reapChildren(); break;
        case SignalAction::ignore:
          if (const std::optional<std::string> line = ignored_.took(signo, monotonicMs())) say(*line);
          break;
      }
    }
  }

  // Reads the events queued now into the batch.
  void readEvents(long now) {
    alignas(inotify_event) static char buf[65536];
    for (;;) {
      const ssize_t n = ::read(watches_.fd(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        fail(callError("read of the inotify descriptor", n < 0 ? errno : EIO));
        return;
      }
      Asks asks =
          asksOf(parseEvents(std::span<const char>(buf, static_cast<size_t>(n))), watches_.table(), root_, ownWrites_);
      if (!asks.any()) continue;
      if (!batch_) batch_ = Batch{.asks = {}, .first = now, .last = now};
      // Only events that may take something away keep the window open.
      if (!asks.cause.empty()) batch_->last = now;
      batch_->asks.merge(std::move(asks));
    }
  }

  // Acts on the batch: the watches first, then a look at what it touched.
  void takeBatch(long now) {
    lookedAt_ = time(nullptr);
    Asks asks = std::move(batch_->asks);
    const long firstEvent = batch_->first;
    batch_.reset();
    for (const int wd : asks.dropped) watches_.forget(wd);
    // Removals before new cgroups: a name removed and made again is the new one.
    for (const std::string& path : asks.removed) {
      watches_.removed(path);
      refusals_.removed(path);
      lacking_.removed(path);
    }
    if (asks.overflowed) {
      ++metrics_.overflows;
      say("the event queue overflowed (" + queueLimit() + "): looking at every cgroup", Level::warning);
    }
    std::vector<std::string> levels = std::move(asks.levels);
    // Events were lost: those of its own writes too.
    if (asks.overflowed) ownWrites_.clear();
    if (asks.everything) {
      levels = watchOrList(reconcile());
    } else {
      for (const std::string& path : asks.made) {
        if (const int errnum = watches_.watchTree(path, levels)) fallBack(errnum);
      }
      sayUnwatchable();
    }
    // A refused level is tried again on any event of its own.
    for (const std::string& level : asks.touched) {
      if (refusals_.has(level)) levels.push_back(level);
    }
    if (!watching_) levels = listLevels(root_).value;
    look(levels, asks.cause, now, Kind::event, firstEvent);
  }

  // The safety look, or the fallback's: every level, the watches matched
  // to the tree.
  void lookEverywhere(long now) {
    lookedAt_ = time(nullptr);
    // Events already queued tell what they tell, and are taken first.
    if (watching_) {
      readEvents(now);
      if (batch_) takeBatch(now);
    }
    const bool wasWatching = watching_;
    ownWrites_.clear();  // what has not come by now is not coming
    std::vector<std::string> levels = watchOrList(wasWatching ? reconcile() : watch());
    if (!wasWatching && watching_) say("watching every cgroup again");
    look(levels,
         causeOf(wasWatching ? "the safety look every " + std::to_string(opt_.safety) +
                                   " s, with no event that told of it (an event was missed)"
                             : "the look every " + std::to_string(opt_.fallback) + " s (not watching)"),
         now, wasWatching ? Kind::safety : Kind::everywhere);
  }

  // Makes the inotify instance and watches every level; returns the
  // levels, or none after a failure that it falls back on.
  std::optional<std::vector<std::string>> watch() {
    if (const int errnum = watches_.open()) {
      fallBack(errnum);
      return std::nullopt;
    }
    std::optional<std::vector<std::string>> levels = reconcile();
    if (levels) watching_ = true;
    return levels;
  }

  std::optional<std::vector<std::string>> reconcile() {
    std::vector<std::string> levels;
    if (const int errnum = watches_.reconcile(levels)) {
      fallBack(errnum);
      return std::nullopt;
    }
    sayUnwatchable();
    return levels;
  }

  // Returns the levels watched, or where none are, every level as listed.
  std::vector<std::string> watchOrList(std::optional<std::vector<std::string>> watched) {
    return watched ? std::move(*watched) : listLevels(root_).value;
  }

  // Gives up the watches after `errnum`, says so once, and looks every
  // --fallback seconds from then on.
  void fallBack(int errnum) {
    watches_.close();
    if (!watching_) return;
    watching_ = false;
    const size_t needed = listLevels(root_).value.size() + 1;  // the parent's too
    say("cannot watch every cgroup: " + watchFailure(errnum, needed) + "; looking every " +
            std::to_string(opt_.fallback) + " s instead, and watching again once it can",
        Level::warning);
    lookDue_ = std::min(lookDue_, monotonicMs() + opt_.fallback * 1000);
  }

  void sayUnwatchable() {
    for (const std::string& level : watches_.unwatchable) {
      if (contains(saidUnwatchable_, level)) continue;
      saidUnwatchable_.push_back(level);
      say("cannot watch " + level + " (inotify takes no path this long): the look every " +
              std::to_string(opt_.safety) + " s reads it",
          Level::warning);
    }
  }

  // Mends what `levels` lack of the line as the root's controllers now
  // form it; `firstEvent` is when the first event that led here came.
  void look(std::vector<std::string> levels, const Cause& cause, long now, Kind kind, long firstEvent = 0) {
    const bool whole = kind == Kind::everywhere || kind == Kind::safety;
    if (whole) lacking_.clear();
    if (levels.empty()) return;
    Result<Controllers> line = loadRootControllers(root_);
    if (line.err) {
      // A root that is gone has nothing to mend.
      if (line.err.errnum != ENOENT && line.err.msg != controllersFailure_) {
        controllersFailure_ = line.err.msg;
        say(unreadableEntry(root_, line.err));
      }
      return;
    }
    controllersFailure_.clear();
    lineText_ = *line.value.text;
    if (whole) levelsListed_ = levels.size();
    // What a safety look finds lacking at or below a refused level was no
    // missed event: that level was known to lack the line.
    const std::vector<std::string> refusedBefore = kind == Kind::safety ? refusals_.levels() : std::vector<std::string>{};
    LookPlan plan = planLook(std::move(levels), refusals_.levels(),
                             [](const std::string& level) { return listLevels(level).value; });
    // Each level read is whole until the read says otherwise.
    if (!whole) {
      for (const std::string& level : plan.levels) lacking_.whole(level);
    }
    Lack lack = lackOf(std::move(plan.levels), line.value.names);
    std::vector<Again> again;
    for (const std::string& level : takenByOthers(plan.retried, lack)) tookAgain(level, again);
    // What an event told of while the safety look read is that event's to
    // mend and tell; a refused level among them stays refused meanwhile.
    if (kind == Kind::safety) leaveToEvents(lack);
    const Mended mended = lack ? mendLevels(root_, lack.levels, line.value, [this, now](const std::string& level) {
      return tookLine(level, now);
    }) : Mended{};
    for (const Refusal& refusal : mended.refused) {
      if (!refusals_.refused(refusal.level, refusal.parentLost)) continue;
      ++metrics_.refusals;
      say(refusalEntry(refusal));
    }
    const LookOutcome out = sortOutcomes(lack, mended, refusedBefore);
    for (const size_t i : out.stillLacking) lacking_.lacks(lack.levels[i], lack.masks[i]);
    for (const std::string_view level : out.took) tookAgain(std::string(level), again);
    // Where only the events of its own writes led here, the first level names the loss.
    const Cause told =
        !cause.empty() || out.written.empty() ? cause : causeOf(joinPath(out.written.front(), kSubtreeControlFile) + " written");
    const Cause retakenCause = causeOf("the safety look every " + std::to_string(opt_.safety) + " s, at which a refused level took the line");
    if (!out.written.empty()) mendLog_.record(out.written, namesOf(out.writtenMask, line.value.names), told, line.value.names, now);
    if (!out.retaken.empty()) {
      mendLog_.record(out.retaken, namesOf(out.retakenMask, line.value.names), retakenCause, line.value.names, now);
    }
    countMend(tallyOf(kind, out), firstEvent);
    for (const Again& a : again) {
      if (a.said) say(wholeAgainEntry(a.level));
    }
  }

  // A refused level that took the line, and whether its refusal was said,
  // and so is its recovery.
  struct Again {
    std::string level;
    bool said;
  };

  // Notes that `level` took the line; where it was refused, it goes on `again`.
  void tookAgain(const std::string& level, std::vector<Again>& again) {
    if (const Refusals::Took took = refusals_.took(level); took != Refusals::Took::notRefused) {
      again.push_back({level, took == Refusals::Took::said});
    }
  }

  // Takes out of `lack` the levels that events queued by now ask about:
  // their loss was told, though it came while the safety look read.
  void leaveToEvents(Lack& lack) {
    if (!watching_) return;
    readEvents(monotonicMs());
    if (!batch_ || batch_->asks.everything) return;
    const Asks& asks = batch_->asks;
    const auto told = [&asks](const std::string& level) {
      return contains(asks.levels, level) || contains(asks.touched, level) ||
             std::any_of(asks.made.begin(), asks.made.end(), [&level](const std::string& m) { return isAtOrBelow(level, m); });
    };
    Lack untold;
    for (size_t i = 0; i < lack.levels.size(); ++i) {
      if (told(lack.levels[i])) {
        lacking_.lacks(std::move(lack.levels[i]), lack.masks[i]);  // until its batch mends it
        continue;
      }
      untold.levels.push_back(std::move(lack.levels[i]));
      untold.masks.push_back(lack.masks[i]);
    }
    lack = std::move(untold);
  }

  void countMend(const Tally& t, long firstEvent) {
    if (!t.mend) return;
    ++metrics_.mends;
    metrics_.levelsWritten += t.levels;
    metrics_.lastMend = time(nullptr);
    if (t.latency) metrics_.observeLatency(monotonicMs() - firstEvent);
    if (t.missed) ++metrics_.missed;
  }

  // Notes the event that the write of `level` makes, and now and then
  // reads the events, so that the writes of a large mend never overflow
  // the kernel's queue (16384 events by default), and the signals, so that
  // SIGTERM ends even a mend of every level at once. Returns whether to go on.
  bool tookLine(const std::string& level, long now) {
    ++writes_;
    if (watching_) ownWrites_.insert(levelKey(level));
    if (watching_ && writes_ % 4096 == 0) readEvents(now);
    if (writes_ % 256 == 0) {
      takeSignals();
      beatDuringMend();
    }
    return !stopped_ && !failed_;
  }

  const Options& opt_;
  Log& log_;
  int signalFd_;
  std::string root_;
  Watches watches_;
  bool watching_ = true;  // until a failure to watch is said
  bool stopped_ = false;  // SIGTERM or SIGINT came: at the wait, or read amid a mend or a batch
  bool failed_ = false;   // its own descriptors failed, and it said so
  long lookDue_ = 0;
  std::optional<Batch> batch_;
  MendLog mendLog_;
  Refusals refusals_;
  LackingLevels lacking_;
  IgnoredSignals ignored_;
  std::vector<std::string> saidUnwatchable_;
  std::unordered_set<size_t> ownWrites_;  // hashes of the levels written whose event has not come yet
  size_t writes_ = 0;
  std::string controllersFailure_;  // said already, while it lasts
  Metrics metrics_;
  PublishedFile metricsFile_{std::string(kMetricsFile)};
  std::string metricsFailure_;  // said already, while it lasts
  PublishedFile stateFile_{std::string(kStateFile)};
  Verdict publishedVerdict_;  // what the state said last, which a beat amid a mend keeps
  long stateBeatMs_ = 0;      // when the state was last written
  std::string stateFailure_;    // said already, while it lasts
  long lookedAt_ = 0;           // its last look or batch of events, seconds since 1970
  size_t levelsListed_ = 0;     // at its last look at every level
  std::string lineText_;        // the root's controllers at its last look
  bool metricsSharedSaid_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened, so that nothing it opens takes their
  // numbers: the signal descriptor as standard error would swallow the log.
  if (keepStandardFdsOpen() != -1) return kExitFailure;
  const Options opt = parseOptions(argc, argv);
  if (!opt.valid) {
    const std::string usage =
        "usage: cgpropagate-keep [--safety=SECONDS] [--fallback=SECONDS] [--metrics=DIR] [--state=DIR] "
        "[--log-format=text|json] | --check [--state=DIR] | --alive [--state=DIR] | --walk | --copy-to=DIR "
        "(SECONDS from 1 to " +
        std::to_string(kMaxSeconds) + ")\n";
    (void)!::write(2, usage.data(), usage.size());
    return kExitFailure;
  }
  if (!opt.copyTo.empty()) {
    const Error err = copySelf(opt.copyTo);
    const std::string line =
        err ? "cgpropagate-keep: cannot copy itself: " + err.msg + "\n" : "cgpropagate-keep: copied into " + opt.copyTo + "\n";
    (void)!::write(err ? 2 : 1, line.data(), line.size());
    return err ? kExitFailure : kExitSuccess;
  }
  if (opt.probe != Options::Probe::none) {
    // A probe's line on standard output, as node-problem-detector reads it.
    const long now = time(nullptr);
    const Verdict verdict = opt.probe == Options::Probe::walk    ? checkLevels(std::string(kRoot))
                            : opt.probe == Options::Probe::check ? checkState(opt.state, now)
                                                                 : aliveState(opt.state, now);
    const std::string line = oneLine(verdict.line) + "\n";
    (void)!::write(1, line.data(), line.size());
    return verdict.status;
  }
  // A log reader that goes away must not end the keeper.
  ::signal(SIGPIPE, SIG_IGN);
  Result<Fd> signals = openSignals();
  if (signals.err) {
    const Entry entry{.words = "stopping: " + signals.err.msg, .level = Level::error};
    const std::string line = opt.json ? jsonStamped(entry) : textStamped(entry);
    (void)!::write(2, line.data(), line.size());
    return kExitFailure;
  }
  // Standard error must never hold the keeper: a full pipe or socket takes
  // what it can, and the log keeps the rest.
  const LogOutput out = logOutputFor(2);
  Log log(out.fd, opt.json ? jsonStamped : textStamped, Log::kMaxWaiting, out.send);
  Keeper keeper(opt, log, signals.value.get());
  const int status = keeper.run();
  log.flush();
  return status;
}
