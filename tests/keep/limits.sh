# shellcheck shell=bash
# The keeper's cases of the inotify limits, and the fallback to looks.
# Sourced by case.sh, after lib.sh.

# The keeper in a user namespace of its own, whose inotify limits count
# its watches alone. Run with &: the subshell becomes the keeper.
limited() {
  exec unshare --user --map-root-user sh -c 'echo "$1" >"/proc/sys/user/$2" && shift 2 && exec "$@"' sh "$@"
}
needUserNamespaces() {
  unshare --user --map-root-user true 2>/dev/null || skip "no user namespaces here, to set the inotify limits in"
}
# setLimit VALUE LIMIT: sets the keeper's user namespace's user.LIMIT.
setLimit() { nsenter --user --target "$kpid" sh -c 'echo "$1" >"/proc/sys/user/$2"' sh "$1" "$2"; }

limits() {
  needUserNamespaces
  wholeTree
  : >"$b/cgroup.subtree_control"  # lacking at the start, with no watch to tell
  metricsFolder
  limited 3 max_inotify_watches "$keep" $logFormat --safety=3600 --fallback=1 --metrics="$textfile" 2>"$logSink" &
  kpid=$!
  waitLine "user.max_inotify_watches at 3" 1 \
    "cannot watch every cgroup: user.max_inotify_watches \(this user namespace's own\) is 3, and the tree needs 5 watches besides those other programs of this user hold; looking every 1 s instead, and watching again once it can"
  check "  holds no watch" watchesAre 0
  metricIs "  counted" cgpropagate_watching 0
  metricIs "  counted" cgpropagate_watched_cgroups 0
  waitLine "  the start's mend all the same" 2 "mended 1 level lacking cpu io memory pids, after the start"
  printf '+io +memory +pids\n' >"$root/kubepods-burstable.slice/cgroup.subtree_control"
  check "  a rewrite, found by the look" within "$deadline" whole
  waitLine "  its line" 3 "mended 1 level lacking cpu, after the look every 1 s \(not watching\)"
  setLimit 100 max_inotify_watches
  waitLine "  the limit raised: watching again, no restart" 4 "watching every cgroup again"
  check "  every level watched" started
  metricIs "  counted" cgpropagate_watching 1
  metricIs "  counted" cgpropagate_watched_cgroups $(( $(levels) + 1 ))
  ended
  : >"$work/log"
  limited 0 max_inotify_instances "$keep" $logFormat --safety=3600 --fallback=1 2>"$logSink" &
  kpid=$!
  waitLine "user.max_inotify_instances at 0" 1 \
    "cannot watch every cgroup: user.max_inotify_instances \(this user namespace's own\) is 0, and this user's instances are all in use; looking every 1 s instead, and watching again once it can"
}

# In a user namespace below one whose watch limit is 3, its own at 100000:
# the limit that allows what the tree needs is not named as the one hit
# alone; the namespace above is named besides.
nestedLimits() {
  needUserNamespaces
  wholeTree
  limited 3 max_inotify_watches unshare --user --map-root-user \
    sh -c 'echo 100000 >/proc/sys/user/max_inotify_watches && exec "$@"' sh "$keep" $logFormat --safety=3600 --fallback=1 2>"$logSink" &
  kpid=$!
  waitLine "a user namespace's limit of 3 above one of 100000" 1 \
    "cannot watch every cgroup: (user.max_inotify_watches \(this user namespace's own\) is 100000|fs.inotify.max_user_watches is [0-9]+), or the same limit of a user namespace above this one, which cannot be read from here, and the tree needs 5 watches besides those other programs of this user hold; looking every 1 s instead, and watching again once it can"
  check "  still mends, by its looks" within "$deadline" whole
}

# A pod made once the watch limit is reached: the fallback, said.
podAtLimit() {
  needUserNamespaces
  wholeTree
  limited 5 max_inotify_watches "$keep" $logFormat --safety=3600 --fallback=1 2>"$logSink" &
  kpid=$!
  started
  level kubepods-besteffort.slice/kubepods-besteffort-pod2.slice
  waitLine "a pod past the watch limit" 1 "cannot watch every cgroup: user.max_inotify_watches \(this user namespace's own\) is 5, .*"
  check "  mended all the same" within "$deadline" whole
}
