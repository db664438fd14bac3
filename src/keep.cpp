// cgpropagate-keep [--safety=SECONDS] [--fallback=SECONDS] PROGRAM: keeps
// the enable line at every cgroup below kubepods.slice, running PROGRAM
// (the tool) only where some level lacks part of it. It waits on inotify
// watches of every such cgroup and of the root's parent, looks (reading
// only) at what an event touched, and mends once for events that come
// together. A full look every --safety seconds (300) mends what no event
// told. Where it cannot watch (an inotify limit), it says so once and looks
// every --fallback seconds (10) instead. It logs a line a mend, and a failed
// mend's whole report; a failure that stays after a few runs ends it with
// the run's status. SIGTERM and SIGINT end it with 0 at once. The
// long-running container of the DaemonSet.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers.h"
#include "error.h"
#include "fd.h"
#include "file.h"
#include "mend.h"
#include "output.h"
#include "path.h"
#include "watches.h"

namespace {

enum ExitStatus { kExitStopped = 0, kExitFailure = 2, kExitUsage = 2 };

// The tool's fixed root, and its parent.
constexpr std::string_view kRoot = "/sys/fs/cgroup/kubepods.slice";
constexpr std::string_view kParent = "/sys/fs/cgroup";

constexpr long kMaxSeconds = 86400;
// Events are mended together until none has come for kQuietMs, or for
// kMaxWindowMs from the first: systemd re-applies a tree's settings in a
// burst, and a loss must not last long.
constexpr long kQuietMs = 50;
constexpr long kMaxWindowMs = 250;
// A mend is logged once the tree has stayed whole this long: what one burst
// takes away again after a run is mended at once, and logged with it. Pods
// that keep coming give a line every kMaxEpisodeMs.
constexpr long kSettleMs = 1000;
constexpr long kMaxEpisodeMs = 10000;
// A mend that meets a cgroup removed under it (a pod ending) is run again
// soon, so that pods coming and going cannot make it fail; one that fails on
// a cgroup still there is tried a few times more, as the kernel may refuse
// for a moment (a process on its way out).
constexpr int kMaxRuns = 20;
constexpr int kMaxFailures = 5;
constexpr int kRemovedRetryMs = 50;
constexpr int kRetryMs = 250;

struct Options {
  long safety = 300;
  long fallback = 10;
  const char* program = nullptr;
};

// Returns `text` as a number of seconds from 1 to a day, or 0.
long parseSeconds(std::string_view text) {
  long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > kMaxSeconds) return 0;
  return seconds;
}

// Returns the options, or none with a null program where they are not valid.
Options parseOptions(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    long* value = arg.starts_with("--safety=") ? &opt.safety : arg.starts_with("--fallback=") ? &opt.fallback : nullptr;
    if (value != nullptr) {
      *value = parseSeconds(arg.substr(arg.find('=') + 1));
      if (*value == 0) return Options{};
    } else if (i == argc - 1 && !arg.starts_with("-")) {
      opt.program = argv[i];
    } else {
      return Options{};
    }
  }
  return opt;
}

long monotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Logs `what` as one line, behind the time (UTC) and the program's name.
void logLine(std::string_view what) {
  const time_t now = time(nullptr);
  tm utc;
  char stamp[32] = "";
  if (gmtime_r(&now, &utc) != nullptr) strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  say({stamp, " cgpropagate-keep: ", what, "\n"});
}

// Returns the value of a sysctl's file under /proc/sys, or "unknown".
std::string sysctl(const char* path) {
  const Result<std::string> file = readFile(path);
  return file.err ? std::string("unknown") : std::string(trimSpace(file.value));
}

// What led to a look: the first event's words and how many more came with it.
struct Cause {
  std::string first;
  size_t more = 0;

  void add(std::string words) {
    if (first.empty()) first = std::move(words);
    else ++more;
  }
  // Names `words` first: it says more than the events it comes with.
  void lead(std::string words) {
    if (!first.empty()) ++more;
    first = std::move(words);
  }
  size_t count() const { return first.empty() ? 0 : more + 1; }
  void merge(const Cause& later) {
    if (first.empty()) *this = later;
    else more += later.count();
  }
  std::string text() const {
    return more == 0 ? first : first + " (and " + std::to_string(more) + (more == 1 ? " more event)" : " more events)");
  }
};

class Keeper {
 public:
  Keeper(const Options& opt, int signalFd) : opt_(opt), signalFd_(signalFd), watches_(std::string(kRoot), std::string(kParent)) {}

  // Runs until a signal (kExitStopped) or a failure that stays (its status).
  int run() {
    std::vector<std::string> levels;
    int errnum = watches_.open();
    if (errnum == 0) errnum = watches_.watchAll(levels);
    if (errnum != 0) {
      fallBack(errnum);
      levels = listLevels(std::string(kRoot)).value;
    }
    Cause start;
    start.add("the start");
    if (const int status = look(levels, start)) return status;
    long lookDue = monotonicMs() + opt_.safety * 1000;
    while (!stopped_) {
      // Falling back looks sooner.
      if (!watching_) lookDue = std::min(lookDue, monotonicMs() + opt_.fallback * 1000);
      const int woke = waitUntil(pending_ ? std::min(lookDue, flushAt_) : lookDue, watching_);
      if (woke < 0) break;
      int status = 0;
      if (woke > 0) {
        status = takeEvents();
      } else if (pending_ && monotonicMs() >= flushAt_) {
        flush();
      } else {
        status = lookEverywhere();
        lookDue = monotonicMs() + (watching_ ? opt_.safety : opt_.fallback) * 1000;
      }
      if (status != 0) return status;
    }
    flush();
    return kExitStopped;
  }

 private:
  // Waits until `due` (monotonic ms) for a signal or, with `events`, an
  // inotify event. Returns -1 for a signal, 1 for an event, 0 at `due`.
  int waitUntil(long due, bool events) {
    for (;;) {
      const long left = due - monotonicMs();
      if (left <= 0) return 0;
      pollfd fds[2] = {{signalFd_, POLLIN, 0}, {watches_.fd(), POLLIN, 0}};
      const int n = ::poll(fds, events ? 2 : 1, static_cast<int>(std::min(left, 3600000L)));
      if (n < 0 && errno != EINTR) return 0;
      if (n > 0 && (fds[0].revents & POLLIN)) return -1;
      if (n > 0 && (fds[1].revents & POLLIN)) return 1;
    }
  }

  // Reads the events of one window and looks at what they touched.
  int takeEvents() {
    const long first = monotonicMs();
    long last = first;  // when the last event that matters came
    std::vector<std::string> levels;
    bool everything = false;
    Cause cause;
    for (size_t seen = 0;;) {
      readEvents(levels, everything, cause);
      if (!watching_) return lookEverywhere();
      if (cause.count() == 0) return 0;  // only files that do not matter
      if (cause.count() != seen) seen = cause.count(), last = monotonicMs();
      const int woke = waitUntil(std::min(first + kMaxWindowMs, last + kQuietMs), true);
      if (woke < 0) {
        stopped_ = true;
        return 0;
      }
      if (woke == 0) break;
    }
    if (everything) {
      levels.clear();
      if (const int errnum = watches_.watchAll(levels)) fallBack(errnum);
    }
    if (!watching_) return lookEverywhere();
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    return look(levels, cause);
  }

  // Takes the events queued now into `levels` (the cgroups to look at) and
  // `cause`; sets `everything` where only a look at every level will do.
  void readEvents(std::vector<std::string>& levels, bool& everything, Cause& cause) {
    alignas(inotify_event) char buf[65536];
    for (;;) {
      const ssize_t n = ::read(watches_.fd(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        take(*e, e->len > 0 ? std::string_view(e->name) : std::string_view(), levels, everything, cause);
        if (!watching_) return;
      }
    }
  }

  void take(const inotify_event& e, std::string_view name, std::vector<std::string>& levels, bool& everything, Cause& cause) {
    const bool madeDir = (e.mask & (IN_CREATE | IN_MOVED_TO)) && (e.mask & IN_ISDIR);
    const bool control = !(e.mask & IN_ISDIR) && (e.mask & (IN_MODIFY | IN_CREATE)) && name == "cgroup.subtree_control";
    if (e.mask & IN_Q_OVERFLOW) {
      logLine("the event queue overflowed (fs.inotify.max_queued_events is " +
          sysctl("/proc/sys/fs/inotify/max_queued_events") + "): looking at every cgroup");
      everything = true;
      cause.lead("the event queue overflowed");
    } else if (e.mask & IN_IGNORED) {
      watches_.forget(e.wd);
    } else if (watches_.isParent(e.wd)) {
      // What the root is offered may have changed, or the root is made anew.
      if (control || (madeDir && name == baseName(kRoot))) {
        everything = true;
        cause.add(control ? std::string(kParent) + "/cgroup.subtree_control written" : "a new cgroup " + std::string(kRoot));
      }
    } else if (const std::string_view dir = watches_.pathOf(e.wd); dir.empty()) {
      return;  // a watch already forgotten
    } else if (madeDir && !name.ends_with(".scope")) {
      const std::string path = std::string(dir) + "/" + std::string(name);
      cause.add("a new cgroup " + path);
      if (const int errnum = watches_.watchTree(path, levels)) fallBack(errnum);
    } else if ((e.mask & IN_DELETE) && (e.mask & IN_ISDIR)) {
      watches_.removed(std::string(dir) + "/" + std::string(name));
    } else if ((e.mask & IN_MOVED_FROM) && (e.mask & IN_ISDIR)) {
      everything = true;  // the paths below it changed
      cause.add("a cgroup moved from " + std::string(dir) + "/" + std::string(name));
    } else if (control) {
      levels.emplace_back(dir);
      cause.add(std::string(dir) + "/cgroup.subtree_control written");
    }
  }

  // Looks at every level, re-watching where it watches: the safety look, or
  // the fallback's.
  int lookEverywhere() {
    std::vector<std::string> levels;
    Cause cause;
    if (watching_) {
      if (const int errnum = watches_.watchAll(levels)) fallBack(errnum);
      cause.add("the safety look every " + std::to_string(opt_.safety) + " s, with no event that told of it (an event was missed)");
    }
    if (!watching_) {
      levels = listLevels(std::string(kRoot)).value;
      cause.add("the look every " + std::to_string(opt_.fallback) + " s (not watching)");
    }
    return look(levels, cause);
  }

  // Mends where one of `levels` lacks part of the line as the root's
  // controllers now form it. Returns 0, or the status of a failure that stays.
  int look(const std::vector<std::string>& levels, const Cause& cause) {
    if (levels.empty()) return 0;
    const Result<Controllers> line = loadControllers(kRoot);
    // A root that is gone has nothing to mend; any other failure is the tool's to report.
    if (line.err && line.err.errnum == ENOENT) return 0;
    Lack lack;
    if (line.err) {
      lack.levels = levels;
    } else {
      for (const std::string& level : levels) addLack(lack, level, line.value.names);
    }
    if (!lack) return 0;
    if (!line.err) inLineOrder(lack.names, line.value.names);
    return mend(std::move(lack), cause);
  }

  static void inLineOrder(std::vector<std::string>& names, const Names& line) {
    std::vector<std::string> ordered;
    for (std::string_view name : line) {
      if (std::find(names.begin(), names.end(), name) != names.end()) ordered.emplace_back(name);
    }
    names = std::move(ordered);
  }

  // Returns what `lack` and `cause` say in a log line.
  static std::string mendText(const Lack& lack, const Cause& cause) {
    const size_t n = lack.levels.size();
    std::string what = std::to_string(n) + (n == 1 ? " level" : " levels") + " lacking";
    for (const std::string& name : lack.names) what += " " + name;
    if (lack.names.empty()) what += " the line (the root's controllers cannot be read)";
    return what + ", after " + cause.text();
  }

  // Notes a mend that took `runs` runs, to be logged with any that follow
  // within kSettleMs.
  void record(Lack lack, const Cause& cause, int runs) {
    const long now = monotonicMs();
    if (!pending_) {
      pending_ = Episode{std::move(lack), cause, runs};
      episodeEnd_ = now + kMaxEpisodeMs;
      flushAt_ = now + kSettleMs;
      return;
    }
    flushAt_ = std::min(now + kSettleMs, episodeEnd_);
    Lack& had = pending_->lack;
    had.levels.insert(had.levels.end(), lack.levels.begin(), lack.levels.end());
    std::sort(had.levels.begin(), had.levels.end());
    had.levels.erase(std::unique(had.levels.begin(), had.levels.end()), had.levels.end());
    for (std::string& name : lack.names) {
      if (std::find(had.names.begin(), had.names.end(), name) == had.names.end()) had.names.push_back(std::move(name));
    }
    if (const Result<Controllers> line = loadControllers(kRoot); !line.err) inLineOrder(had.names, line.value.names);
    pending_->cause.merge(cause);
    pending_->runs += runs;
  }

  // Logs the mend noted, if any.
  void flush() {
    if (!pending_) return;
    const int runs = pending_->runs;
    logLine("mended " + mendText(pending_->lack, pending_->cause) + (runs > 1 ? ", in " + std::to_string(runs) + " runs" : ""));
    pending_.reset();
  }

  int mend(Lack lack, const Cause& cause) {
    int failures = 0;  // on cgroups still there
    for (int runs = 1;; ++runs) {
      const Run run = runTool(opt_.program, signalFd_);
      if (run.stopped) {
        stopped_ = true;
        return 0;
      }
      if (run.status == 0) {
        record(std::move(lack), cause, runs);
        return 0;
      }
      const bool removed = !run.lastPath.empty() && ::access(std::string(dirName(run.lastPath)).c_str(), F_OK) != 0 && errno == ENOENT;
      if (!removed) ++failures;
      if (run.status < 0 || failures == kMaxFailures || runs == kMaxRuns) {
        const std::string how = run.status < 0 ? "cannot run " + std::string(opt_.program) + ": " + describe(run.errnum)
                                               : std::string(opt_.program) + " exited with status " + std::to_string(run.status);
        flush();
        std::string line = "could not mend ";
        line.append(mendText(lack, cause)).append(": ").append(how);
        if (runs > 1) line += ", " + std::to_string(runs) + " runs in a row";
        if (!run.report.empty()) line += ":";
        logLine(line);
        writeAll(2, run.report);
        return run.status > 0 && run.status < 128 ? run.status : kExitFailure;
      }
      if (waitUntil(monotonicMs() + (removed ? kRemovedRetryMs : kRetryMs), false) < 0) {
        stopped_ = true;
        return 0;
      }
    }
  }

  // Gives up the watches after `errnum`, says so once, and looks at an
  // interval from then on.
  void fallBack(int errnum) {
    if (!watching_) return;
    const size_t needed = listLevels(std::string(kRoot)).value.size() + 1;  // the parent's too
    watching_ = false;
    watches_.close();
    std::string why;
    if (errnum == ENOSPC) {
      why = "fs.inotify.max_user_watches is " + sysctl("/proc/sys/user/max_inotify_watches") + ", and the tree needs " +
            std::to_string(needed) + " watches besides those other programs of this user hold";
    } else if (errnum == EMFILE) {
      why = "fs.inotify.max_user_instances is " + sysctl("/proc/sys/user/max_inotify_instances") +
            ", and this user's instances are all in use";
    } else {
      why = "inotify: " + describe(errnum);
    }
    logLine("cannot watch every cgroup: " + why + "; looking every " + std::to_string(opt_.fallback) +
        " s instead (raise the limit and restart to watch again)");
  }

  const Options& opt_;
  int signalFd_;
  Watches watches_;
  bool watching_ = true;
  bool stopped_ = false;  // a signal came during a mend
  struct Episode {
    Lack lack;
    Cause cause;
    int runs = 0;
  };
  std::optional<Episode> pending_;  // a mend not logged yet
  long flushAt_ = 0;
  long episodeEnd_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parseOptions(argc, argv);
  if (opt.program == nullptr) {
    say("usage: cgpropagate-keep [--safety=SECONDS] [--fallback=SECONDS] PROGRAM (SECONDS from 1 to 86400)\n");
    return kExitUsage;
  }
  // Taken from a signalfd, not delivered: as a container's process 1 they
  // would be ignored else.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  // A log reader that goes away must not end the keeper.
  signal(SIGPIPE, SIG_IGN);
  Fd signals(::signalfd(-1, &stop, SFD_CLOEXEC));
  if (!signals.valid()) {
    say({"cgpropagate-keep: signalfd: ", describe(errno), "\n"});
    return kExitFailure;
  }
  Keeper keeper(opt, signals.get());
  return keeper.run();
}
