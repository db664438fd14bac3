#include "hints.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "cgroup_tree.h"
#include "contains.h"
#include "path.h"
#include "probes.h"

namespace {

using Hints = std::vector<std::string>;

// The interface files as the probes open them, by name in a directory held:
// views of literals, so NUL-terminated, and no allocation before main (the
// tool reports memory running out from its first allocation on).
constexpr const char* kControl = kSubtreeControlFile.data();
constexpr const char* kOffer = kControllersFile.data();
using Fill = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Every hint's wording, with a {placeholder} for each part a failure fills
// in: the rule functions below name theirs by key, and hintTexts() gives
// them all, so each is written here once.
enum class W {
  refusedNotRoot,
  refusedUserNs,
  refusedRootUnknown,
  refusedNoDacOverride,
  refusedNoSysNice,
  refusedPolicy,
  filesLimitWalk,
  filesInheritedWalk,
  filesLimitStart,
  filesInheritedStart,
  filesTable,
  controllersLink,
  controllersTooLong,
  controllersNotCgroup,
  controllersNotUnified,
  controllersBoot,
  controllersNotYet,
  controllersWhen,
  rootNotDir,
  rootRemoved,
  readOnly,
  writeLink,
  removed,
  remade,
  runAgain,
  parentChanged,
  rootLost,
  parentEnables,
  parentUnseen,
  notOffered,
  sortsFirst,
  rootTakenBack,
  offeredNow,
  offerUnseen,
  busy,
  moveProcesses,
  busyNoLonger,
  procsUnseen,
  threadedType,
  threadRoot,
  domainNow,
  typeUnseen,
  emptyName,
  unknownName,
  lineTooLong,
  fileSizeLimit,
  count,
};

struct Wording {
  W key;
  std::string_view words;
};

constexpr Wording kWordings[] = {
    {W::refusedNotRoot, "access to {path} was refused: run the tool as root, on a writable cgroup hierarchy"},
    {W::refusedUserNs,
     "access to {path} was refused to the root of a user namespace (uid {uid} outside it), which does not own the "
     "cgroup files: run the tool as the host's root"},
    {W::refusedRootUnknown,
     "access to {path} was refused to root, and whether it is the host's root cannot be told (/proc/self/uid_map "
     "cannot be read, as where /proc is covered, or maps no uid 0): run the tool as the host's root, with its "
     "capabilities"},
    {W::refusedNoDacOverride,
     "access to {path} was refused to root without CAP_DAC_OVERRIDE (a unit's CapabilityBoundingSet=, a container's "
     "capabilities): it is owned by uid {uid} with mode {mode}, which only that capability lets root past"},
    {W::refusedNoSysNice,
     "access to {path} was refused to root without CAP_SYS_NICE (a unit's CapabilityBoundingSet=, a container's "
     "capabilities): enabling cpuset moves the processes below it, which needs it"},
    {W::refusedPolicy,
     "access to {path} was refused to root: a security module's policy (SELinux, AppArmor) or the file's attributes "
     "(immutable) refuse it; check them"},
    {W::filesLimitWalk,
     "the walk holds one open directory per level of the tree, {held} levels here, and the limit of open files is "
     "{limit} (ulimit -n, LimitNOFILE=): raise it above the depth plus 4"},
    {W::filesInheritedWalk,
     "the walk holds one open directory per level of the tree, {held} levels here, and the limit of open files is "
     "{limit} (ulimit -n, LimitNOFILE=), of which {inherited} were taken before it started by descriptors inherited "
     "from its caller: close them there, or raise the limit above the depth plus {more}"},
    {W::filesLimitStart,
     "the tool opens cgroup.controllers before it walks the tree, and the limit of open files is {limit} (ulimit -n, "
     "LimitNOFILE=): raise it above the number of levels of the tree plus 4, as the walk holds one open directory "
     "per level"},
    {W::filesInheritedStart,
     "the tool opens cgroup.controllers before it walks the tree, and the limit of open files is {limit} (ulimit -n, "
     "LimitNOFILE=), of which {inherited} were taken before it started by descriptors inherited from its caller: "
     "close them there, or raise the limit above the number of levels of the tree plus {more}, as the walk holds "
     "one open directory per level"},
    {W::filesTable, "the system's table of open files is full (fs.file-max)"},
    {W::controllersLink,
     "{path} is a symbolic link, which the tool never reads through: a real cgroup file is never one, so something "
     "else stands in its place"},
    {W::controllersTooLong,
     "{path} is longer than the tool takes: the kernel's list is one short line, so something else stands in its "
     "place"},
    {W::controllersNotCgroup, "{dir} is not a cgroup v2 directory: it has no cgroup.controllers"},
    {W::controllersNotUnified,
     "{dir} is not a cgroup v2 (unified) hierarchy: the host runs cgroup v1 or a hybrid layout"},
    {W::controllersBoot, "boot with systemd.unified_cgroup_hierarchy=1 to run the tool"},
    {W::controllersNotYet,
     "{dir} does not exist yet: the kubelet creates it at its start (systemd cgroup driver), and so does starting "
     "the slice unit"},
    {W::controllersWhen, "run the tool once it exists: after kubepods.slice, as cgpropagate.service does"},
    {W::rootNotDir,
     "{dir} is a symbolic link or a file, not a cgroup directory that the kubelet or its slice unit made: remove it, "
     "and let them make the cgroup"},
    {W::rootRemoved, "{dir} was removed after its cgroup.controllers was read: run the tool again once it exists"},
    {W::readOnly,
     "the cgroup hierarchy is mounted read-only, as in many containers: run the tool on the host, or mount "
     "/sys/fs/cgroup read-write"},
    {W::writeLink, "a symbolic link is never written through; a real cgroup file is never one"},
    {W::removed, "the cgroup {dir} was removed while the tool ran, as when a pod ends"},
    {W::remade,
     "the cgroup {dir} was removed and made again under the same name while the tool ran, as when a pod is made anew"},
    {W::runAgain, "running again is safe"},
    {W::parentChanged,
     "{parent}/cgroup.subtree_control no longer enables {names}: it was changed after this run wrote it; running "
     "again is safe"},
    {W::rootLost,
     "{root} is no longer offered {names}: it was taken from it while the tool ran, and so from every cgroup below; "
     "running again enables what is offered then"},
    {W::parentEnables, "{parent} enables them for its children now: running again is safe"},
    {W::parentUnseen, "what {parent} enables cannot be seen: {message}"},
    {W::notOffered, "{dir} is not offered {names}: its parent has not enabled it for its children"},
    {W::sortsFirst,
     "its name sorts before cgroup.subtree_control, so it is written before its parent's own file: enable them in "
     "{parent}/cgroup.subtree_control first, then run again"},
    {W::rootTakenBack,
     "{dir} is no longer offered {names}: its parent took them back after its cgroup.controllers was read; running "
     "again enables what is offered then"},
    {W::offeredNow,
     "{dir} is offered every controller of the line now: its parent enabled them after the write failed; running "
     "again is safe"},
    {W::offerUnseen, "what {dir} is offered cannot be seen: {message}"},
    {W::busy,
     "{dir} holds {count} of its own: cgroup v2 enables no domain controller below a cgroup with processes (the "
     "no-internal-process rule)"},
    {W::moveProcesses, "move the processes into a child cgroup"},
    {W::busyNoLonger, "{dir} holds no process now: one has left since the write failed; running again is safe"},
    {W::procsUnseen, "what {dir} holds cannot be seen: {message}"},
    {W::threadedType,
     "{dir} is of type \"{type}\": domain controllers (memory, io, ...) cannot be enabled in a threaded subtree, and "
     "a domain invalid cgroup takes none"},
    {W::threadRoot,
     "{dir} holds processes of its own and enables threaded controllers (cpu, pids, ...) for its children, which "
     "makes it the root of a threaded subtree: it takes no domain controller (memory, io, ...)"},
    {W::domainNow,
     "{dir} is a plain domain now: it was in a threaded subtree when the write failed and has left it since; running "
     "again is safe"},
    {W::typeUnseen, "the type of {dir} cannot be seen: {message}"},
    {W::emptyName,
     "the line holds an empty controller name, from an empty cgroup.controllers at the root or odd spacing in it; "
     "the kernel takes only names it knows"},
    {W::unknownName,
     "the kernel refused a controller name it does not know, or the cpu controller while realtime processes run "
     "outside the root cgroup"},
    {W::lineTooLong,
     "the enable line is {size} bytes, more than the kernel takes in one write to a cgroup file (a page, {page} "
     "bytes): the root's cgroup.controllers names far more than a kernel offers"},
    {W::fileSizeLimit,
     "the file-size limit (ulimit -f, LimitFSIZE=) is {limit} bytes, less than the enable line's {size}: lift it"},
};

// Each wording at the place of its key.
constexpr bool inKeyOrder() {
  for (size_t i = 0; i < std::size(kWordings); ++i) {
    if (kWordings[i].key != static_cast<W>(i)) return false;
  }
  return std::size(kWordings) == static_cast<size_t>(W::count);
}
static_assert(inKeyOrder(), "kWordings lists each key of W once, in its order");

// Returns the hint line of the wording `key` with each {key} put in from
// `fill`. A key with no fill stays as it is written, so that no text loses
// a part silently; where assertions are on, a fill that no key takes fails
// too.
std::string hint(W key, Fill fill = {}) {
  const std::string_view words = kWordings[static_cast<size_t>(key)].words;
  std::string line = "hint: ";
  [[maybe_unused]] unsigned used = 0;  // which of `fill` a key took
  for (size_t at = 0; at < words.size();) {
    const size_t open = words.find('{', at);
    const size_t close = open == std::string_view::npos ? open : words.find('}', open);
    if (close == std::string_view::npos) {
      line.append(words.substr(at));
      break;
    }
    line.append(words.substr(at, open - at));
    const std::string_view key = words.substr(open + 1, close - open - 1);
    const auto value = std::find_if(fill.begin(), fill.end(), [key](const auto& kv) { return kv.first == key; });
    assert(value != fill.end());
    line.append(value != fill.end() ? value->second : words.substr(open, close - open + 1));
    if (value != fill.end()) used |= 1u << (value - fill.begin());
    at = close + 1;
  }
  assert(used == (1u << fill.size()) - 1);
  line.push_back('\n');
  return line;
}

// A hint names missing controllers up to this many bytes, and counts the
// rest: a kernel takes an enable line of a page at most, so more than a
// page of names is no kernel's list, and the hint stays a line.
constexpr size_t kMaxNamesText = 4096;

// The names of the failed line that none of `sets` lists, joined by spaces;
// "" when every name is listed; past kMaxNamesText, a count of the rest.
std::string unlisted(const Failure& f, std::initializer_list<const NameSet*> sets) {
  std::string text;
  size_t more = 0;
  for (std::string_view n : f.controllers->names) {
    if (std::any_of(sets.begin(), sets.end(), [n](const NameSet* set) { return set->has(n); })) continue;
    if (more > 0 || text.size() + n.size() >= kMaxNamesText) {
      ++more;
      continue;
    }
    text.append(text.empty() ? "" : " ").append(n);
  }
  if (more) text.append(" and ").append(std::to_string(more)).append(" more");
  return text;
}

// Whether the line that failed to be written enables `name`.
bool lineHas(const Failure& f, std::string_view name) {
  return contains(f.controllers->names, name);
}


// Each rule's hints, from the failure's facts and the probes.

// Whether the permission bits of `owner` let root in as `writing` needs,
// without a capability that overrides them. Opening a directory needs its
// read bit alone: its search bit is its entries' lookup.
bool bitsLetRootIn(const Owner& owner, bool writing) {
  const unsigned shift = owner.uid == 0 ? 6 : owner.gid == 0 ? 3 : 0;
  const unsigned need = writing ? 2u : 4u;
  return ((owner.mode >> shift) & need) == need;
}

Hints refused(const Failure& f, const Error& err) {
  const std::string path(f.path);
  if (::geteuid() != 0) return {hint(W::refusedNotRoot, {{"path", path}})};
  const RootKind root = rootKind();
  if (root.kind == RootKind::userNamespace) {
    return {hint(W::refusedUserNs, {{"path", path}, {"uid", root.outsideUid}})};
  }
  if (root.kind == RootKind::unknown) return {hint(W::refusedRootUnknown, {{"path", path}})};
  // Bits that keep root out matter only to a root without the capability
  // that overrides them: the write's file through the cgroup held open.
  const bool writing = f.step == Step::write, isDir = f.step == Step::dir;
  // A directory that could not be opened, through its parent held open: its
  // path may name another by now.
  const bool throughParent = isDir && err.op == Op::open && f.held.depth() > 0;
  const Owner owner = writing         ? ownerOf(f.held.dir(), kControl)
                      : throughParent ? ownerOf(f.held.dir(), std::string(baseName(path)).c_str())
                                      : ownerOf(AT_FDCWD, path.c_str());
  const bool overridden = hasCapability(CAP_DAC_OVERRIDE) || (!writing && hasCapability(CAP_DAC_READ_SEARCH));
  if (owner.known && !overridden && !bitsLetRootIn(owner, writing)) {
    std::string mode = "0000";  // octal, as ls and chmod give it
    for (unsigned bits = owner.mode, at = 4; at-- > 0; bits >>= 3) mode[at] = static_cast<char>('0' + (bits & 7));
    return {hint(W::refusedNoDacOverride, {{"path", path}, {"uid", std::to_string(owner.uid)}, {"mode", mode}})};
  }
  // Enabling cpuset moves the processes below the cgroup, which the kernel
  // refuses to a root that may not change their scheduling: only a write of
  // a line that holds cpuset meets it.
  if (writing && err.op == Op::write && lineHas(f, "cpuset") && !hasCapability(CAP_SYS_NICE)) {
    return {hint(W::refusedNoSysNice, {{"path", path}})};
  }
  return {hint(W::refusedPolicy, {{"path", path}})};
}

Hints descriptors(const Failure& f, const Error& err) {
  if (err.errnum == ENFILE) return {hint(W::filesTable)};
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return {};
  // Beside standard input, output and error and the walk's directories, the
  // tool holds nothing: whatever else is open came from its caller.
  const size_t held = f.held.depth();
  const rlim_t ours = 3 + held, open = openDescriptors(lim.rlim_cur);
  const rlim_t inherited = open > ours ? open - ours : 0;
  const bool atStart = f.step == Step::controllers;
  const std::string limit = std::to_string(lim.rlim_cur), levels = std::to_string(held);
  if (inherited == 0 || held + 4 > lim.rlim_cur) {
    return {atStart ? hint(W::filesLimitStart, {{"limit", limit}})
                    : hint(W::filesLimitWalk, {{"held", levels}, {"limit", limit}})};
  }
  const std::string taken = std::to_string(inherited), more = std::to_string(inherited + 4);
  return {atStart ? hint(W::filesInheritedStart, {{"limit", limit}, {"inherited", taken}, {"more", more}})
                  : hint(W::filesInheritedWalk,
                         {{"held", levels}, {"limit", limit}, {"inherited", taken}, {"more", more}})};
}

Hints controllersLink(const Failure& f, const Error&) {
  return {hint(W::controllersLink, {{"path", std::string(f.path)}})};
}

Hints controllersTooLong(const Failure& f, const Error&) {
  return {hint(W::controllersTooLong, {{"path", std::string(f.path)}})};
}

Hints controllersMissing(const Failure& f, const Error&) {
  const std::string dir(f.dir);
  if (exists(dir)) return {hint(W::controllersNotCgroup, {{"dir", dir}})};
  const std::string parent(dirName(dir));
  if (!exists(joinPath(parent, kOffer))) {
    return {hint(W::controllersNotUnified, {{"dir", parent}}), hint(W::controllersBoot)};
  }
  return {hint(W::controllersNotYet, {{"dir", dir}}), hint(W::controllersWhen)};
}

Hints rootNotDir(const Failure& f, const Error&) { return {hint(W::rootNotDir, {{"dir", f.dir}})}; }

Hints rootRemoved(const Failure& f, const Error&) { return {hint(W::rootRemoved, {{"dir", f.dir}})}; }

Hints readOnly(const Failure&, const Error&) { return {hint(W::readOnly)}; }

Hints writeLink(const Failure&, const Error&) { return {hint(W::writeLink)}; }

// A cgroup that went away; none when it is still the one the walk opened,
// unless the kernel said ENODEV: a cgroup on its way out, which its path
// still finds for a moment on a busy machine.
Hints gone(const Failure& f, const Error& err) {
  const std::string dir(f.dir);
  const Fate fate = fateOf(f.held.dir(), dir);
  if (fate == Fate::replaced) return {hint(W::remade, {{"dir", dir}}), hint(W::runAgain)};
  if (fate == Fate::removed || (fate == Fate::same && err.errnum == ENODEV)) {
    return {hint(W::removed, {{"dir", dir}}), hint(W::runAgain)};
  }
  return {};
}

// A child whose parent's file was written earlier in this run: which of the
// parent's file and the root's offer no longer holds what is missing.
Hints shrunk(const Failure& f, const NameSet& offered) {
  const std::string parent(dirName(f.dir)), root(f.root);
  const Result<NameSet> enabled = listedIn(f.held.parent(), kControl, joinPath(parent, kControl));
  if (enabled.err) return {hint(W::parentUnseen, {{"parent", parent}, {"message", enabled.err.msg}})};
  const std::string unset = unlisted(f, {&offered, &enabled.value});
  if (unset.empty()) return {hint(W::parentEnables, {{"parent", parent}})};
  const Result<NameSet> rootOffer = listedIn(f.held.root(), kOffer, joinPath(root, kOffer));
  if (!rootOffer.err) {
    const std::string lost = unlisted(f, {&offered, &enabled.value, &rootOffer.value});
    if (!lost.empty()) return {hint(W::rootLost, {{"root", root}, {"names", lost}})};
  }
  return {hint(W::parentChanged, {{"parent", parent}, {"names", unset}})};
}

// A write that the kernel refused for a controller the cgroup is not offered.
Hints notOffered(const Failure& f) {
  const std::string dir(f.dir);
  const Result<NameSet> offered = listedIn(f.held.dir(), kOffer, joinPath(dir, kOffer));
  if (offered.err) return {hint(W::offerUnseen, {{"dir", dir}, {"message", offered.err.msg}})};
  const std::string names = unlisted(f, {&offered.value});
  if (names.empty()) return {hint(W::offeredNow, {{"dir", dir}})};
  if (f.atRoot) return {hint(W::rootTakenBack, {{"dir", dir}, {"names", names}})};
  const std::string first = hint(W::notOffered, {{"dir", dir}, {"names", names}});
  // A child met before its parent's own file is met so on every run:
  // running again alone cannot help.
  if (!f.parentWritten) return {first, hint(W::sortsFirst, {{"parent", dirName(dir)}})};
  Hints hints = shrunk(f, offered.value);
  hints.insert(hints.begin(), first);
  return hints;
}

Hints goneOrNotOffered(const Failure& f, const Error& err) {
  Hints hints = gone(f, err);
  return hints.empty() ? notOffered(f) : hints;
}

Hints busy(const Failure& f, const Error&) {
  const std::string dir(f.dir);
  const Result<size_t> procs = processCount(f.held.dir(), dir);
  if (procs.err) return {hint(W::procsUnseen, {{"dir", dir}, {"message", procs.err.msg}})};
  if (procs.value == 0) return {hint(W::busyNoLonger, {{"dir", dir}})};
  const std::string count = procs.value == 1 ? "1 process" : std::to_string(procs.value) + " processes";
  return {hint(W::busy, {{"dir", dir}, {"count", count}}), hint(W::moveProcesses)};
}

Hints threaded(const Failure& f, const Error&) {
  const std::string dir(f.dir);
  const int cgroupFd = f.held.dir();
  const Result<std::string> type = cgroupType(cgroupFd, dir);
  if (type.err) return {hint(W::typeUnseen, {{"dir", dir}, {"message", type.err.msg}})};
  if (type.value == "domain") return {hint(W::domainNow, {{"dir", dir}})};
  // A domain with processes that enables a threaded controller is the root
  // of a threaded subtree without any threaded child.
  if (type.value == "domain threaded") {
    const Result<size_t> procs = processCount(cgroupFd, dir);
    if (!procs.err && procs.value > 0 && !hasThreadedChild(cgroupFd)) {
      return {hint(W::threadRoot, {{"dir", dir}}), hint(W::moveProcesses)};
    }
  }
  return {hint(W::threadedType, {{"dir", dir}, {"type", type.value}})};
}

Hints invalid(const Failure& f, const Error&) {
  return {hint(lineHas(f, "") ? W::emptyName : W::unknownName)};
}

Hints lineTooLong(const Failure& f, const Error&) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t size = f.controllers->subtreeControl.size();
  if (page <= 0 || size <= static_cast<size_t>(page)) return {};
  return {hint(W::lineTooLong, {{"size", std::to_string(size)}, {"page", std::to_string(page)}})};
}

Hints fileSizeLimit(const Failure& f, const Error&) {
  rlimit lim{};
  const size_t size = f.controllers->subtreeControl.size();
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= size) return {};
  return {hint(W::fileSizeLimit, {{"limit", std::to_string(lim.rlim_cur)}, {"size", std::to_string(size)}})};
}

// Which failures a rule takes: steps, where, operations and errnos, each
// "any" when empty.
enum class At { any, root };

struct Rule {
  std::initializer_list<Step> steps;
  At at;
  std::initializer_list<Op> ops;
  std::initializer_list<int> errnos;
  Hints (*make)(const Failure&, const Error&);
};

// First match wins; a failure that none takes gets no hint. Below the root
// the walk passes over a directory that vanished, so only the root hears of it.
const Rule kRules[] = {
    {{}, At::any, {}, {EACCES, EPERM}, refused},
    {{}, At::any, {}, {EMFILE, ENFILE}, descriptors},
    {{Step::controllers}, At::any, {}, {EFBIG}, controllersTooLong},
    {{Step::controllers}, At::any, {}, {ELOOP}, controllersLink},
    {{Step::controllers}, At::any, {}, {ENOENT, ENOTDIR}, controllersMissing},
    {{Step::dir}, At::root, {}, {ENOTDIR, ELOOP}, rootNotDir},
    {{Step::dir}, At::root, {}, {ENOENT}, rootRemoved},
    {{Step::write}, At::any, {}, {EROFS}, readOnly},
    {{Step::write}, At::any, {}, {ELOOP}, writeLink},
    // What the kernel says of the line it is given: only a write hears it.
    {{Step::write}, At::any, {Op::open}, {ENOENT, ENODEV}, gone},
    {{Step::write}, At::any, {Op::write}, {ENODEV}, gone},
    {{Step::write}, At::any, {Op::write}, {ENOENT}, goneOrNotOffered},
    {{Step::write}, At::any, {Op::write}, {EBUSY}, busy},
    {{Step::write}, At::any, {Op::write}, {EOPNOTSUPP}, threaded},
    {{Step::write}, At::any, {Op::write}, {EINVAL}, invalid},
    {{Step::write}, At::any, {Op::write}, {E2BIG}, lineTooLong},
    {{Step::write}, At::any, {Op::write}, {EFBIG}, fileSizeLimit},
};

template <class T>
bool takes(std::initializer_list<T> set, T value) {
  return set.size() == 0 || contains(set, value);
}

bool matches(const Rule& rule, const Failure& f, const Error& err) {
  return takes(rule.steps, f.step) && (rule.at == At::any || f.atRoot) && takes(rule.ops, err.op) &&
         takes(rule.errnos, err.errnum);
}

}  // namespace

std::vector<std::string> hintsFor(const Failure& failure, const Error& err) {
  std::vector<std::string> hints;
  try {
    for (const Rule& rule : kRules) {
      if (!matches(rule, failure, err)) continue;
      hints = rule.make(failure, err);
      break;
    }
  } catch (const std::bad_alloc&) {
    hints.clear();
  }
  return hints;
}

std::vector<std::string_view> hintTexts() {
  std::vector<std::string_view> texts;
  for (const Wording& w : kWordings) texts.push_back(w.words);
  return texts;
}
