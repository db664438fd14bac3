/*
 * Explains why inotify refused a watch or an instance, naming the limit and its value.
 * watchFailure picks the limit from the errno, inotifyLimit reads its two values under /proc/sys,
 * and limitHitNeeding words the answer around the one limitHit chooses. Values travel as text, so
 * that an unreadable one can still be printed as "unknown".
 */
#include "inotify_limits.h"

#include <sys/resource.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "controllers.h"
#include "error.h"
#include "file.h"
#include "probes.h"

namespace {

// Returns a sysctl's value under /proc/sys, or "unknown".
std::string sysctl(const std::string& path) {
  const Result<std::string> file = readFile(path);
  return file.err ? std::string("unknown") : std::string(trimSpace(file.value));
}

// The whole text must be a number: "unknown", "" and "128x" all give false. After "128x", `n` is
// already 128, so it counts only where the result is true.
bool asNumber(std::string_view text, unsigned long long& n) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size();
}

// Whether the keeper runs in a user namespace below the first, whose
// uid_map maps every uid to itself.
bool inUserNamespace() {
  const Result<std::string> map = readFile("/proc/self/uid_map");
  // With no map to judge by, it answers as in the first namespace, and no limit further up is
  // hinted at.
  if (map.err) return false;
  unsigned long inside = 1, outside = 1, count = 0;
  const bool oneLine = trimSpace(map.value).find('\n') == std::string_view::npos;
  // The first namespace shows the single line "0 0 4294967295"; a shorter range, a shifted one or
  // a second line means a namespace below it.
  return !(oneLine && std::sscanf(map.value.c_str(), "%lu %lu %lu", &inside, &outside, &count) == 3 && inside == 0 &&
           outside == 0 && count == 4294967295UL);
}

// The host's fs.inotify sysctl and, beside it, the user namespace's own
// value of the same limit (the same number outside a user namespace).
std::string inotifyLimit(std::string_view host, std::string_view ns, unsigned long long needs) {
  return limitHitNeeding("fs.inotify." + std::string(host), sysctl("/proc/sys/fs/inotify/" + std::string(host)),
                         "user." + std::string(ns) + " (this user namespace's own)",
                         sysctl("/proc/sys/user/" + std::string(ns)), needs, inUserNamespace());
}

}  // namespace

std::string limitHit(std::string_view hostName, std::string_view hostValue, std::string_view nsName,
                     std::string_view nsValue) {
  unsigned long long h = 0, n = 0;
  const bool hostKnown = asNumber(hostValue, h), nsKnown = asNumber(nsValue, n);
  // On a tie the host's name is given. With the host at 8192, a namespace value of 100 is named,
  // but one of 8192 is not; where both are unknown, the answer is the host's name "is unknown".
  const bool nsCounts = nsKnown && (!hostKnown || n < h);
  return std::string(nsCounts ? nsName : hostName) + " is " + std::string(nsCounts ? nsValue : hostValue);
}

std::string limitHitNeeding(std::string_view hostName, std::string_view hostValue, std::string_view nsName,
                            std::string_view nsValue, unsigned long long needs, bool nested) {
  unsigned long long h = 0, n = 0;
  const bool hostKnown = asNumber(hostValue, h), nsKnown = asNumber(nsValue, n);
  std::string said = limitHit(hostName, hostValue, nsName, nsValue);
  // An unknown value rules nothing out, but one at least must be known. For 500 needed, 8192 and
  // "unknown" allow it, so the refusal is not explained by them; 8192 and 100 do not, and the 100
  // explains it alone.
  const bool allows = (hostKnown || nsKnown) && (!hostKnown || h >= needs) && (!nsKnown || n >= needs);
  if (nested && allows) said += ", or the same limit of a user namespace above this one, which cannot be read from here";
  return said;
}

std::string queueLimit() {
  // One queue per inotify instance, whatever the namespace.
  return "fs.inotify.max_queued_events is " + sysctl("/proc/sys/fs/inotify/max_queued_events");
}

std::string watchFailure(int errnum, size_t needed) {
  // ENOSPC is what inotify_add_watch gives when the user's watches run out. Other programs of the
  // user draw on the same limit, so it can be hit while its value is well above `needed`.
  if (errnum == ENOSPC) {
    return inotifyLimit("max_user_watches", "max_inotify_watches", needed) + ", and the tree needs " + std::to_string(needed) +
           " watches besides those other programs of this user hold";
  }
  // EMFILE has two meanings when an instance is made: the process is out of descriptors, or the
  // user is out of instances. Counting the open descriptors against the soft limit tells them
  // apart; if that limit cannot be read, the instances are named.
  if (errnum == EMFILE) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && openDescriptors(lim.rlim_cur) >= lim.rlim_cur) {
      return "the limit of open files (RLIMIT_NOFILE: ulimit -n, LimitNOFILE=) is " + std::to_string(lim.rlim_cur) +
             ", and all are in use";
    }
    // The need is 1, as the keeper holds a single instance whatever the size of the tree.
    return inotifyLimit("max_user_instances", "max_inotify_instances", 1) + ", and this user's instances are all in use";
  }
  return "inotify: " + describe(errnum);
}
