#!/usr/bin/env bash
# case.sh CASE KEEP: one case of the keeper on a tmpfs tree at the tool's
# fixed root, in the private mount namespace that tests/keep/run.sh starts
# it in. Prints "ok: ..." and "FAIL: ..." lines; exits 1 on a failure, 77
# when it cannot run here.
set -uo pipefail
case=$1 keep=$2
# shellcheck source=tests/keep/lib.sh
. "$(dirname "$0")/lib.sh"

usage() {
  local args err status
  # A number with a unit, a fraction or a sign is no number of seconds.
  for args in "--safety=0" "--safety=86401" "--fallback=x" "--other" "/usr/sbin/cgpropagate" "--check --safety=1" \
      "--metrics=" "--log-format=yaml" "--safety=5m" "--fallback=1.5" "--safety=+5" "--safety=-5" "--state=" \
      "--check --state=" "--walk --state=/run" "--alive --check" "--safety=2 --check" "--copy-to=" "--copy-to=/run --check"; do
    err=$("$keep" $args 2>&1 >/dev/null); status=$?
    check "arguments '$args': exit 2 ($status), the usage line: $err" [ "$status" -eq 2 ] &&
      check "  one line" [ "$err" = "usage: cgpropagate-keep [--safety=SECONDS] [--fallback=SECONDS] [--metrics=DIR] [--state=DIR] [--log-format=text|json] | --check [--state=DIR] | --alive [--state=DIR] | --walk | --copy-to=DIR (SECONDS from 1 to 86400)" ]
  done
}

idle() {
  wholeTree
  find "$root" -type f -printf '%p %T@\n' | sort >"$work/before"
  # As the DaemonSet runs it, its state published.
  mkdir "$work/state"
  start --safety=3600 --state="$work/state"
  check "it watches the parent and each level outside the scopes" started
  local watched
  watched=$(date +%s)
  sleep 0.5
  # Its times on a CPU (the kernel's count of them, and their nanoseconds):
  # a keeper that makes any system call between its looks runs, so both grow.
  local before after
  before=$(cat /proc/"$kpid"/task/*/schedstat | awk '{ ns += $1; runs += $3 } END { printf "%d %.0f\n", runs, ns }')
  sleep 2
  after=$(cat /proc/"$kpid"/task/*/schedstat | awk '{ ns += $1; runs += $3 } END { printf "%d %.0f\n", runs, ns }')
  find "$root" -type f -printf '%p %T@\n' | sort >"$work/after"
  check "two idle seconds: no line ($(logLines))" [ ! -s "$work/log" ]
  check "  no file written" cmp -s "$work/before" "$work/after"
  check "  not once on a CPU (runs and nanoseconds: $before, then $after)" [ "$before" = "$after" ]
  check "  its state written once, at its start's look ($(stat -c %y "$work/state/state"))" \
    [ "$(stat -c %Y "$work/state/state")" -le "$watched" ]
}

atStart() {
  tree
  start --safety=3600
  check "the start: whole at once" within "$deadline" whole
  waitLine "  its line" 1 "mended 4 levels lacking cpu io memory pids, after the start"
}

newCgroups() {
  wholeTree
  start --safety=3600
  started
  mended "a new pod" "mended 1 level lacking cpu io memory pids, after a new cgroup $b/kubepods-besteffort-pod2.slice" \
    level kubepods-besteffort.slice/kubepods-besteffort-pod2.slice
  # One batch, or two when a loaded machine makes them slowly: one line.
  mended "two pods at once, one a level deeper" \
    "mended 3 levels lacking cpu io memory pids, after a new cgroup $b/kubepods-besteffort-pod3.slice \(and [0-9]+ more events?\)(, in 2 mends)?" \
    level kubepods-besteffort.slice/kubepods-besteffort-pod3.slice kubepods-besteffort.slice/kubepods-besteffort-pod3.slice/sub.slice \
      kubepods-besteffort.slice/kubepods-besteffort-pod4.slice
  mended "a tree made before its top's watch" "mended 3 levels lacking cpu io memory pids, after a new cgroup $root/kubepods-pod5.slice.*" \
    level kubepods-pod5.slice/a.slice/b.slice kubepods-pod5.slice kubepods-pod5.slice/a.slice
  local lines0
  lines0=$(logLines)
  level kubepods-besteffort.slice/kubepods-besteffort-pod2.slice/cri-containerd-2.scope
  lineTold
  check "a new scope: no line, no watch in it" eval '[ "$(logLines)" -eq "$lines0" ] && everyLevelWatched'
}

rewrites() {
  wholeTree
  start --safety=3600
  started
  mended "a rewrite that drops two" "mended 1 level lacking io pids, after $root/kubepods-burstable.slice/cgroup.subtree_control written" \
    eval "printf '+cpu +memory\n' >$root/kubepods-burstable.slice/cgroup.subtree_control"
  mended "the kernel's bare names, two lacking" "mended 1 level lacking memory pids, after $root/cgroup.subtree_control written" \
    eval "printf 'cpu io\n' >$root/cgroup.subtree_control"
  mended "the parent offers one more" "mended 4 levels lacking hugetlb, after $cg/cgroup.subtree_control written" \
    offer cpu io memory pids hugetlb
  local lines0
  lines0=$(logLines)
  echo 1 >"$b/cgroup.procs"
  # Over the same bytes, not truncated first: a look between the two would see it lack.
  line 1<>"$b/cgroup.subtree_control"
  lineTold
  check "a process moved, a rewrite that keeps the line: no line" [ "$(logLines)" -eq "$lines0" ]
}

# A loss again soon after a mend (systemd's burst goes on) is mended at
# once and told in the same line.
soonAgain() {
  wholeTree
  start --safety=3600
  started
  printf '+io\n' >"$root/kubepods-burstable.slice/cgroup.subtree_control"
  within "$deadline" whole
  printf '+cpu\n' >"$b/cgroup.subtree_control"
  check "a loss soon after a mend: whole again" within "$deadline" whole
  waitLine "  one line for both" 1 \
    "mended 2 levels lacking cpu io memory pids, after $root/kubepods-burstable.slice/cgroup.subtree_control written \(and [0-9]+ more events?\), in 2 mends"
  lineTold
  check "  and no other ($(logLines))" [ "$(logLines)" -eq 1 ]
}

# A cgroup whose name holds a line feed, a quote and a byte that is not
# UTF-8 (tmpfs takes them; the kernel refuses a line feed): one log line.
oddNames() {
  wholeTree
  start --safety=3600
  started
  local name
  name=$(printf 'kubepods-besteffort-pod\n"odd\377.slice')
  mkdir "$b/$name" && : >"$b/$name/cgroup.subtree_control"
  check "a pod named with a line feed: mended" within "$deadline" whole
  within "$deadline" logHas 1
  lineTold
  check "  one log line ($(logLines))" [ "$(logLines)" -eq 1 ]
  check "  the name escaped in it" grep -qaF 'kubepods-besteffort-pod\n"odd' "$work/log"
}

# A cgroup moved keeps being watched under its new name; its old name
# made and removed while the keeper was stopped takes nothing away.
moved() {
  wholeTree
  wholeLevel kubepods-pod5.slice kubepods-pod5.slice/a.slice
  start --safety=3600
  started
  mv "$root/kubepods-pod5.slice" "$root/kubepods-pod5-moved.slice"
  check "a cgroup moved: every level watched ($(watches) watches, $(levels) levels)" within "$deadline" everyLevelWatched
  kill -STOP "$kpid"
  mkdir "$root/kubepods-pod5.slice" && rmdir "$root/kubepods-pod5.slice"
  kill -CONT "$kpid"
  sleep 1
  check "  its old name made and removed: every level watched ($(watches) watches, $(levels) levels)" everyLevelWatched
  mended "  a rewrite below its new name" "mended 1 level lacking cpu, after $root/kubepods-pod5-moved.slice/a.slice/cgroup.subtree_control written" \
    eval "printf '+io +memory +pids\n' >$root/kubepods-pod5-moved.slice/a.slice/cgroup.subtree_control"
}

# A cgroup moved out of the tree, then the root itself: their watches are
# given up (the kernel keeps a watch of a moved cgroup, which still lives),
# and what happens to them there is none of the keeper's.
movedAway() {
  wholeTree
  wholeLevel kubepods-pod6.slice kubepods-pod6.slice/a.slice
  start --safety=3600
  started
  mv "$root/kubepods-pod6.slice" "$cg/away.slice"
  check "a cgroup moved out of the tree: its watches given up ($(watches) watches, $(levels) levels)" \
    within "$deadline" everyLevelWatched
  : >"$cg/away.slice/a.slice/cgroup.subtree_control"
  mv "$root" "$cg/kubepods-old.slice"
  check "the root moved away: only the parent's watch left ($(watches))" within "$deadline" watchesAre 1
  : >"$cg/kubepods-old.slice/kubepods-besteffort.slice/cgroup.subtree_control"
  lineTold
  check "  a loss in either, where they are now: untouched, no line ($(logLines))" \
    eval '[ ! -s "$cg/away.slice/a.slice/cgroup.subtree_control" ] && [ ! -s "$cg/kubepods-old.slice/kubepods-besteffort.slice/cgroup.subtree_control" ] && [ "$(logLines)" -eq 0 ]'
  tree
  check "  a new root: whole" within "$deadline" whole
  check "  and watched, none more ($(watches) watches, $(levels) levels)" within "$deadline" everyLevelWatched
}

# Pods that keep coming, one every 0.4 s for 11 s: a line every 10 s at
# most, not one only once they stop.
podsKeepComing() {
  wholeTree
  start --safety=3600
  started
  local i
  for i in $(seq 1 28); do
    level "kubepods-besteffort.slice/kubepods-besteffort-steady$i.slice"
    sleep 0.4
  done
  check "pods that keep coming for 11 s: a line while they come ($(logLines))" [ "$(logLines)" -ge 1 ]
  check "  whole" within "$deadline" whole
}

# Pods come and go while the mends race them: a level removed under a mend
# is passed over, and the watches follow the tree.
churn() {
  wholeTree
  start --safety=3600
  started
  local since round i
  since=$(ms)
  for round in 1 2 3 4 5; do
    for i in $(seq 1 100); do level "kubepods-besteffort.slice/kubepods-besteffort-churn$round-$i.slice"; done
    rm -rf "$b"/kubepods-besteffort-churn"$round"-*.slice
  done
  for i in $(seq 1 50); do level "kubepods-besteffort.slice/kubepods-besteffort-stays$i.slice"; done
  check "500 pods made and removed, 50 made: whole in $(( $(ms) - since )) ms" within "$deadline" whole
  check "  every living level watched, none more ($(watches) watches, $(levels) levels)" within "$deadline" everyLevelWatched
  lineTold
  check "  each line a mend: $(grep -vcE "^${stamp}mended " "$work/log") others" [ "$(grep -vcE "^${stamp}mended " "$work/log")" -eq 0 ]
  check "  still running" kill -0 "$kpid"
}

# A level whose write fails (/dev/full over its file: "no space left on
# device", as the kernel's EBUSY would) is said once; every other level is
# kept, the levels below it wait, and it is tried again on its next event.
refused() {
  wholeTree
  local refusedFile=$b/cgroup.subtree_control
  : >"$refusedFile"
  mount --bind /dev/full "$refusedFile"
  metricsFolder
  start --safety=2 --metrics="$textfile"
  waitLine "a refused level at the start" 1 \
    "cannot mend $b, which the kernel refuses \(the levels below it wait; every other is kept\): write $refusedFile: no space left on device(; hint: .*)?"
  level kubepods-burstable.slice/kubepods-burstable-pod2.slice
  check "  a pod elsewhere: mended" within "$deadline" sh -c '[ -z "$(grep -Lx -- "$1" "$2")" ]' sh "$(line)" \
    "$root/kubepods-burstable.slice/kubepods-burstable-pod2.slice/cgroup.subtree_control"
  level kubepods-besteffort.slice/kubepods-besteffort-pod3.slice
  sleep 2.5  # a safety look too
  check "  a pod below it waits: its file untouched" [ ! -s "$b/kubepods-besteffort-pod3.slice/cgroup.subtree_control" ]
  check "  said once, after its events and a safety look ($(grep -c 'cannot mend' "$work/log"))" \
    [ "$(grep -c 'cannot mend' "$work/log")" -eq 1 ]
  check "  still running" kill -0 "$kpid"
  # No event of its own: the next safety look tries it again.
  umount "$refusedFile"
  check "  once the kernel takes it, with no event: whole by the next safety look" within "$deadline" whole
  check "  and said: $(grep 'again' "$work/log")" within "$deadline" grep -qxE "${stamp}$b takes the line again, and the levels below it are mended" "$work/log"
  # What it mended was known to lack the line: no event was missed.
  waitLine "  its mend, told as the look that it took" 4 \
    "mended 2 levels lacking cpu io memory pids, after the safety look every 2 s, at which a refused level took the line"
  metricIs "  no missed event counted" cgpropagate_missed_events_total 0
  metricIs "  a mend counted" cgpropagate_mends_total 2
}

# A refused level whose process leaves is tried again on that event, with
# no safety look; a level that waits below it, losing the line again, is
# not said as refused; a refused level removed is forgotten, and one made
# again under its name is mended as any new one.
refusedGone() {
  wholeTree
  level kubepods-besteffort.slice/kubepods-besteffort-pod3.slice
  local refusedFile=$b/cgroup.subtree_control pod3=$b/kubepods-besteffort-pod3.slice
  : >"$refusedFile"
  mount --bind /dev/full "$refusedFile"
  metricsFolder
  start --safety=3600 --metrics="$textfile"
  waitLine "a refused level at the start" 1 "cannot mend $b, which the kernel refuses .*"
  metricIs "  counted" cgpropagate_levels_refused 1
  metricIs "  it and the pod below it lacking" cgpropagate_levels_lacking 2
  line >"$pod3/cgroup.subtree_control"
  : >"$pod3/cgroup.subtree_control"
  lineTold
  check "  a loss again at the level that waits: not said ($(logLines) lines)" [ "$(logLines)" -eq 1 ]
  umount "$refusedFile"
  # The kernel tells of a process that left in cgroup.events.
  printf 'populated 0\nfrozen 0\n' >"$b/cgroup.events"
  check "  its process gone (cgroup.events written): whole, with no safety look" within "$deadline" whole
  waitLine "  and said" 2 "$b takes the line again, and the levels below it are mended"
  metricIs "  none refused" cgpropagate_levels_refused 0
  lineTold
  local lines
  lines=$(logLines)
  local pod7=$root/kubepods-burstable.slice/kubepods-burstable-pod7.slice
  kill -STOP "$kpid"
  level kubepods-burstable.slice/kubepods-burstable-pod7.slice
  mount --bind /dev/full "$pod7/cgroup.subtree_control"
  kill -CONT "$kpid"
  waitLine "a new pod refused" $((lines + 1)) "cannot mend $pod7, which the kernel refuses .*"
  metricIs "  counted" cgpropagate_levels_refused 1
  umount "$pod7/cgroup.subtree_control"
  rm -rf "$pod7"
  metricIs "  removed: none refused" cgpropagate_levels_refused 0
  metricIs "  none lacking" cgpropagate_levels_lacking 0
  level kubepods-burstable.slice/kubepods-burstable-pod7.slice
  check "  made again under its name: mended" within "$deadline" whole
  waitLine "  as a new cgroup" $((lines + 2)) "mended 1 level lacking cpu io memory pids, after a new cgroup $pod7"
}

# The root removed and made again: its watches given up, then the new one
# watched and mended at once, not at the safety look.
rootRemade() {
  wholeTree
  start --safety=3600
  started
  rm -rf "$root"
  check "the root removed: only the parent's watch is left ($(watches))" within "$deadline" watchesAre 1
  tree
  check "  made again: whole" within "$deadline" whole
  check "  and watched ($(watches) watches, $(levels) levels)" within "$deadline" everyLevelWatched
  # Made level by level: one batch, or more on a loaded machine; one line.
  waitLine "  its line" 1 "mended 4 levels lacking cpu io memory pids, after a new cgroup $root( \(and [0-9]+ more events?\))?(, in [0-9]+ mends)?"
}

# A loss that no event tells (bytes changed through a shared mapping),
# amid events that find nothing lacking: mended by the safety look.
safety() {
  wholeTree
  start --safety=2
  started
  unseenLoss "$root/kubepods-burstable.slice/cgroup.subtree_control"
  local since took
  since=$(ms)
  until whole || [ $(( $(ms) - since )) -ge 8000 ]; do
    line 1<>"$b/cgroup.subtree_control"  # the same bytes, not truncated
    sleep 0.3
  done
  took=$(( $(ms) - since ))
  check "a loss that no event told, amid events: mended by the safety look in $took ms" [ "$took" -lt 6000 ]
  waitLine "  its line" 1 "mended 1 level lacking pids, after the safety look every 2 s, with no event that told of it \(an event was missed\)"
}

# A loss whose event is queued when the safety look comes is told as that
# event, not as a missed one.
lossAtTheSafetyLook() {
  wholeTree
  start --safety=2
  started
  kill -STOP "$kpid"
  printf '+io +memory +pids\n' >"$b/cgroup.subtree_control"
  sleep 2.5  # past the safety look's time
  kill -CONT "$kpid"
  check "a loss queued at the safety look: whole" within "$deadline" whole
  waitLine "  told as its event" 1 "mended 1 level lacking cpu, after $b/cgroup.subtree_control written"
}

overflow() {
  local queue n
  queue=$(cat /proc/sys/fs/inotify/max_queued_events)
  [ "$queue" -le 100000 ] || skip "fs.inotify.max_queued_events is $queue: too many cgroups to make for an overflow"
  wholeTree
  metricsFolder
  start --safety=3600 --metrics="$textfile"
  started
  metricIs "  counted" cgpropagate_queue_overflows_total 0
  kill -STOP "$kpid"
  n=$((queue + 100))
  # Each name its own event: identical events in a row would be merged.
  (cd "$b" && seq -f 'kubepods-besteffort-pod%g.slice' 1 "$n" | xargs mkdir)
  printf '+io +memory +pids\n' >"$root/kubepods-burstable.slice/cgroup.subtree_control"
  # Its event lost too: only matching the watches to the tree gives up its watch.
  mv "$root/kubepods-burstable.slice/kubepods-burstable-pod1.slice" "$cg/away-pod1.slice"
  kill -CONT "$kpid"
  check "an overflow while it was stopped: whole again" within 30000 whole
  waitLine "  says so" 1 "the event queue overflowed \(fs.inotify.max_queued_events is $queue\): looking at every cgroup"
  waitLine "  mends after it" 2 "mended 1 level lacking cpu, after the event queue overflowed \(and [0-9]+ more events\)"
  check "  watches every level, the $n new ones too, not the one moved away ($(watches) watches)" within 30000 everyLevelWatched
  lineTold
  check "  two lines ($(logLines))" [ "$(logLines)" -eq 2 ]
  metricIs "  counted" cgpropagate_queue_overflows_total 1
  metricIs "  every level watched" cgpropagate_watched_cgroups $(( $(levels) + 1 ))
}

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

# Signals that would kill a program by default: said, and it goes on.
signals() {
  wholeTree
  start --safety=3600
  started
  local sig n=0 name
  for sig in HUP QUIT USR1 USR2 ALRM IO PWR XCPU XFSZ VTALRM PROF STKFLT RTMIN RTMIN+5 RTMAX; do
    kill "-$sig" "$kpid"
    n=$((n + 1))
    name="SIG$sig"
    case $sig in IO) name="SIG(IO|POLL)" ;; RTMIN) name="signal $(kill -l RTMIN)" ;; RTMIN+5) name="signal $(( $(kill -l RTMIN) + 5 ))" ;; RTMAX) name="signal $(kill -l RTMAX)" ;; esac
    waitLine "$name" "$n" "$name ignored: SIGTERM or SIGINT stops the keeper"
  done
  check "  still running" kill -0 "$kpid"
  # A storm of one kind already said: counted, not said again within the minute.
  local i
  for i in $(seq 1 2000); do kill -USR1 "$kpid"; done
  kill -HUP "$kpid"
  sleep 0.5
  check "2000 more SIGUSR1 and a SIGHUP within the minute: no line ($(( $(logLines) - n )))" [ "$(logLines)" -eq "$n" ]
  check "  still running" kill -0 "$kpid"
  mended "  and still mends" "mended 1 level lacking cpu, after $b/cgroup.subtree_control written" \
    eval "printf '+io +memory +pids\n' >$b/cgroup.subtree_control"
  # A mend not told yet (the tree has not stayed whole a second) is told
  # before SIGTERM ends it.
  local lines0 since status
  lines0=$(logLines)
  printf '+cpu\n' >"$b/cgroup.subtree_control"
  within "$deadline" whole
  since=$(ms)
  ended; status=$?
  check "SIGTERM: exit 0 ($status) at once ($(( $(ms) - since )) ms)" eval '[ "$status" -eq 0 ] && [ $(( $(ms) - since )) -lt 2000 ]'
  check "  the mend just before it told: $(lastLine)" [ "$(logLines)" -eq $((lines0 + 1)) ]
}

# As process 1 of a PID namespace: SIGTERM and SIGINT end it, and it reaps
# the orphans it inherits.
pid1() {
  wholeTree
  local sig outer since status zombies
  for sig in TERM INT; do
    # The documented maxima are taken.
    unshare --pid --fork "$keep" $logFormat --safety=86400 --fallback=86400 2>"$logSink" &
    outer=$!
    within "$deadline" pgrep -P "$outer" >/dev/null
    kpid=$(pgrep -P "$outer")
    started
    if [ "$sig" = TERM ]; then
      # Ten orphans that end together, while process 1 is stopped: their
      # SIGCHLDs are one signal when it goes on.
      kill -STOP "$kpid"
      nsenter --pid --target "$kpid" -- sh -c 'for i in 1 2 3 4 5 6 7 8 9 10; do sleep 0.1 & done; exit 0'
      zombies() { for p in $(pgrep -P "$kpid"); do awk '{print $3}' "/proc/$p/stat"; done | grep -c Z; }
      within "$deadline" sh -c '[ "$(for p in $(pgrep -P "$1"); do awk "{print \$3}" "/proc/$p/stat"; done | grep -c Z)" -eq 10 ]' sh "$kpid"
      check "as process 1, stopped: ten orphans ended together, zombies ($(zombies))" [ "$(zombies)" -eq 10 ]
      kill -CONT "$kpid"
      check "  going on: every one reaped ($(zombies) left)" within "$deadline" sh -c '[ -z "$(pgrep -P "$1")" ]' sh "$kpid"
    fi
    since=$(ms)
    kill "-$sig" "$kpid"
    if within 5000 sh -c '! kill -0 "$1" 2>/dev/null' sh "$outer"; then wait "$outer"; status=$?; else kill -KILL "$kpid"; status=124; fi
    kpid=
    check "SIG$sig as process 1: exit 0 ($status) at once ($(( $(ms) - since )) ms)" eval '[ "$status" -eq 0 ] && [ $(( $(ms) - since )) -lt 2000 ]'
  done
}

# Standard error a full pipe for 10 s while losses and new pods come: all
# mended at once, SIGTERM obeyed, and the lines dropped are counted.
fullLog() {
  wholeTree
  python3 "$here/full-log.py" "$keep" "$root" "$work" || fail=1
}

# Standard error a pipe whose reader has gone: it goes on mending.
closedLog() {
  wholeTree
  "$keep" --safety=3600 2> >(head -c 0) &
  kpid=$!
  started
  sleep 0.5
  local i
  for i in 1 2 3; do
    printf '+io\n' >"$b/cgroup.subtree_control"
    check "a loss $i with no log reader: mended" within "$deadline" whole
    lineTold
  done
  check "  still running" kill -0 "$kpid"
  local status
  ended; status=$?
  check "  SIGTERM: exit 0 ($status)" [ "$status" -eq 0 ]
}

# Started with standard error closed: nothing it opens takes descriptor 2,
# which holds the null device, and it keeps and stops as ever.
closedStderr() {
  wholeTree
  "$keep" --safety=3600 2>&- &
  kpid=$!
  started
  check "descriptor 2: the null device ($(readlink "/proc/$kpid/fd/2"))" [ "$(readlink "/proc/$kpid/fd/2")" = /dev/null ]
  printf '+io\n' >"$b/cgroup.subtree_control"
  check "  a loss mended" within "$deadline" whole
}

# A chain of levels whose paths pass PATH_MAX: watched and mended through
# descriptors.
longPath() {
  wholeTree
  longPaths=yes
  local name
  name=$(printf 'kubepods-long%0200d.slice' 0)
  # chain DIR PAUSE: 24 levels of that name below DIR, PAUSE seconds apart.
  chain() {
    (
      cd "$1" || exit 1
      for _ in $(seq 1 24); do mkdir "$name" && cd "$name" && : >cgroup.subtree_control || exit 1; sleep "$2"; done
    ) || { check "the chain below $1 can be made" false; return 1; }
  }
  # lossAtTheDeepest DIR N: cpu taken from the chain's deepest level below
  # DIR; mended, told as line N of the log.
  lossAtTheDeepest() {
    (cd "$1" && for _ in $(seq 1 23); do cd "$name" || exit 1; done && printf '+cpu\n' >"$name/cgroup.subtree_control")
    check "  a rewrite at its deepest level: mended" within "$deadline" whole
    waitLine "  its line" "$2" "mended 1 level lacking io memory pids, after $1/$name.*/cgroup.subtree_control written"
  }
  chain "$b" 0 || return
  start --safety=3600
  check "a chain of 24 levels past PATH_MAX: whole at once" within "$deadline" whole
  check "  every level watched ($(watches) watches, $(levels) levels)" within "$deadline" everyLevelWatched
  waitLine "  its line" 1 "mended 24 levels lacking cpu io memory pids, after the start"
  lossAtTheDeepest "$b" 2
  # Made while it runs, a level at a time: each new level past PATH_MAX is
  # watched from its event and mended there.
  local burstable=$root/kubepods-burstable.slice
  chain "$burstable" 0.02 || return
  check "a chain past PATH_MAX made while it runs: whole" within "$deadline" whole
  check "  every level watched ($(watches) watches, $(levels) levels)" within "$deadline" everyLevelWatched
  check "  still watching: $(grep 'cannot watch' "$work/log")" [ -z "$(grep 'cannot watch' "$work/log")" ]
  lineTold
  lossAtTheDeepest "$burstable" $(( $(logLines) + 1 ))
  local status
  "$keep" --walk >/dev/null; status=$?
  check "  --walk: whole ($status)" [ "$status" -eq 0 ]
}

# A level whose own path fits in PATH_MAX but its file's does not: read and
# watched as any other, mended once, and then found whole at every look.
nearPathMax() {
  wholeTree
  longPaths=yes
  local at=$b name
  name=$(printf 'kubepods-near%0187d.slice' 0)
  while [ $(( 4090 - ${#at} - 1 )) -gt 255 ]; do at=$at/$name; done
  # The last name (at most NAME_MAX) brings the level's path to 4090 bytes.
  at=$at/$(printf "%0$(( 4090 - ${#at} - 1 ))d" 0)
  mkdir -p "$at" || { check "the levels can be made" false; return; }
  (cd "$at" && : >cgroup.subtree_control)
  find "$b" -mindepth 1 -type d -execdir sh -c ': >"$1/cgroup.subtree_control"' sh {} \;
  start --safety=1
  check "a level of ${#at} bytes: whole at once" within "$deadline" whole
  check "  every level watched ($(watches) watches, $(levels) levels)" within "$deadline" everyLevelWatched
  sleep 3.5
  check "  three safety looks on, its one line ($(logLines)): $(cat "$work/log")" [ "$(logLines)" -eq 1 ]
  local status
  "$keep" --walk >/dev/null; status=$?
  check "  --walk: whole ($status)" [ "$status" -eq 0 ]
}

# Its own descriptors failing, at the start and while it runs (strace's
# fault injection): "stopping:" with the call and the error, and exit 2.
ownDescriptors() {
  command -v strace >/dev/null || skip "no strace"
  wholeTree
  local status
  # strace stops LeakSanitizer, where the keeper is built with it.
  ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=signalfd4 -e inject=signalfd4:error=EMFILE "$keep" --safety=3600 2>"$work/log"; status=$?
  check "no signal descriptor at the start: exit 2 ($status)" [ "$status" -eq 2 ] &&
    check "  its line: $(lastLine)" lineMatches '$' "stopping: signalfd: too many open files"
  mkdir "$textfile"
  ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=poll,ppoll -e inject=poll,ppoll:error=EBADF:when=1 "$keep" --safety=3600 --metrics="$textfile" \
    2>"$work/log"; status=$?
  check "its wait failing while it runs: exit 2 ($status)" [ "$status" -eq 2 ] &&
    check "  its line: $(lastLine)" lineMatches '$' "stopping: poll: bad file descriptor"
  check "  its metrics left behind, to go stale" [ -s "$textfile/cgpropagate.prom" ]
}

# A metrics folder it cannot write: said once while that lasts, the line
# kept all the same, and the file written once the folder is there.
metricsUnwritable() {
  wholeTree
  start --safety=1 --metrics="$textfile"
  waitLine "no metrics folder" 1 "cannot write the metrics: .*$textfile.*: no such file or directory"
  mended "  the line kept all the same" "mended 1 level lacking pids, after $b/cgroup.subtree_control written" \
    eval "printf '+cpu +io +memory\n' >$b/cgroup.subtree_control"
  sleep 2.5
  check "  two looks on, said once ($(grep -c 'cannot write the metrics' "$work/log"))" [ "$(grep -c 'cannot write the metrics' "$work/log")" -eq 1 ]
  mkdir "$textfile"
  check "  the folder made: the file written at the next look" within "$deadline" grep -qs '^cgpropagate_watching 1$' "$textfile/cgpropagate.prom"
}

# 20,000 pods: the mend's writes overflow no queue, at the start or later.
manyPods() {
  local queue
  queue=$(cat /proc/sys/fs/inotify/max_queued_events)
  [ "$queue" -le 20000 ] || skip "fs.inotify.max_queued_events is $queue: 20,000 writes would not overflow it"
  tree
  (cd "$b" && seq -f 'kubepods-besteffort-pod%g.slice' 1 20000 | xargs mkdir && seq -f 'kubepods-besteffort-pod%g.slice/cgroup.subtree_control' 1 20000 | xargs touch)
  start --safety=3600
  check "20,000 pods lacking at the start: whole" within 60000 whole
  waitLine "  its line" 1 "mended 20004 levels lacking cpu io memory pids, after the start"
  check "  every level watched ($(watches) watches)" within 60000 everyLevelWatched
  offer cpu io memory pids hugetlb
  check "  the parent offers one more: whole" within 60000 whole
  waitLine "  its line" 2 "mended 20004 levels lacking hugetlb, after $cg/cgroup.subtree_control written( \(and [0-9]+ more events?\))?"
  printf '+cpu\n' >"$b/kubepods-besteffort-pod777.slice/cgroup.subtree_control"
  check "  a loss at one pod: whole" within "$deadline" whole
  waitLine "  its line" 3 "mended 1 level lacking io memory pids hugetlb, after $b/kubepods-besteffort-pod777.slice/cgroup.subtree_control written"
  check "  no overflow line" [ "$(grep -c overflowed "$work/log")" -eq 0 ]
  ended
  # SIGTERM in the middle of a mend of every level, its writes slowed to
  # a millisecond each (strace's fault injection): twenty seconds of mend.
  command -v strace >/dev/null || { echo "skipped: SIGTERM amid a mend: no strace"; return; }
  find "$root" -name cgroup.subtree_control -print0 | xargs -0 truncate -s 0
  # LeakSanitizer, where the keeper has it, cannot run under a tracer.
  ASAN_OPTIONS=detect_leaks=0 strace -f -qq --seccomp-bpf -o /dev/null -e trace=write -e inject=write:delay_exit=1000 \
    "$keep" $logFormat --safety=3600 2>"$logSink" &
  local tracer=$! since status
  within "$deadline" pgrep -P "$tracer" >/dev/null
  kpid=$(pgrep -P "$tracer")
  check "  a mend of 20,004 slowed levels under way" within 30000 sh -c '[ -n "$(find "$1" -name cgroup.subtree_control -size +0 -print -quit)" ]' sh "$root"
  since=$(ms)
  kill -TERM "$kpid"
  within 5000 sh -c '! kill -0 "$1" 2>/dev/null' sh "$tracer"
  if kill -0 "$tracer" 2>/dev/null; then kill -KILL "$kpid" "$tracer"; status=124; else wait "$tracer"; status=$?; fi
  kpid=
  check "SIGTERM amid a mend of 20,004 levels: exit 0 ($status) at once ($(( $(ms) - since )) ms)" \
    eval '[ "$status" -eq 0 ] && [ $(( $(ms) - since )) -lt 2000 ]'
  check "  the mend left off: $(lacking | wc -l) levels still lacking" [ "$(lacking | wc -l)" -gt 0 ]
}

# The root's controllers unreadable (a link in the file's place): said
# once with the tool's report, and the keeper goes on.
controllersUnreadable() {
  wholeTree
  mv "$root/cgroup.controllers" "$work/controllers"
  ln -s /nonexistent "$root/cgroup.controllers"
  start --safety=1
  waitLine "the root's controllers unreadable" 1 \
    "cannot read what $root is offered, and mends nothing until it can: failed to read cgroup.controllers: open $root/cgroup.controllers: too many levels of symbolic links; hint: .*"
  sleep 2.5
  check "  said once ($(logLines) lines)" [ "$(logLines)" -eq 1 ]
  rm "$root/cgroup.controllers"
  mv "$work/controllers" "$root/cgroup.controllers"
  printf '+cpu\n' >"$b/cgroup.subtree_control"
  check "  readable again: a loss mended" within "$deadline" whole
}

# --check: whether every level holds the line, reading only, as a
# readiness probe and node-problem-detector's plugins take it.
checks() {
  local out status
  checkSays() {  # checkSays WHAT STATUS LINE
    out=$("$keep" --walk 2>&1); status=$?
    check "$1: exit $2 ($status): $out" [ "$status" -eq "$2" ] && check "  one line" [ "$out" = "$3" ]
  }
  wholeTree
  find "$root" -type f -printf '%p %T@\n' | sort >"$work/before"
  checkSays "every level whole" 0 "4 levels hold the whole line"
  check "  nothing written" cmp -s "$work/before" <(find "$root" -type f -printf '%p %T@\n' | sort)
  printf '+cpu +io\n' >"$b/cgroup.subtree_control"
  checkSays "one level lacking two" 1 "1 of 4 levels lack memory pids: $b"
  level kubepods-besteffort.slice/kubepods-besteffort-pod2.slice kubepods-besteffort.slice/kubepods-besteffort-pod3.slice \
    kubepods-besteffort.slice/kubepods-besteffort-pod4.slice
  checkSays "four lacking" 1 "4 of 7 levels lack cpu io memory pids: $b, $b/kubepods-besteffort-pod2.slice, $b/kubepods-besteffort-pod3.slice (and 1 more)"
  # Each lacking something else, the last (the burstable pod) not cpu; a
  # name with a line feed, escaped.
  line >"$b/cgroup.subtree_control"
  local p
  for p in 2 3 4; do printf '+cpu +io +memory\n' >"$b/kubepods-besteffort-pod$p.slice/cgroup.subtree_control"; done
  level "kubepods-besteffort.slice/kubepods-besteffort-pod1"$'\n'".slice"
  printf '+cpu\n' >"$root/kubepods-burstable.slice/kubepods-burstable-pod1.slice/cgroup.subtree_control"
  checkSays "five lacking, each its own names" 1 "5 of 8 levels lack cpu io memory pids: $b/kubepods-besteffort-pod1\\n.slice, $b/kubepods-besteffort-pod2.slice, $b/kubepods-besteffort-pod3.slice (and 2 more)"
  mv "$root/cgroup.controllers" "$work/controllers"
  checkSays "the root's controllers unreadable" 2 "cannot tell: failed to read cgroup.controllers: open $root/cgroup.controllers: no such file or directory"
  rm -rf "$root"
  checkSays "no root" 2 "cannot tell: failed to read cgroup.controllers: open $root/cgroup.controllers: no such file or directory"
}

# --check and --alive from the keeper's state: no level read, its three
# statuses, a stale state (a keeper stopped) and none at all.
state() {
  wholeTree
  mkdir "$work/state"
  local out status refusedFile=$b/cgroup.subtree_control
  stateProbe() {  # stateProbe OPTION: its line, then its status
    out=$("$keep" "$1" --state="$work/state" 2>&1); status=$?
  }
  out=$("$keep" --check --state="$work/none" 2>&1); status=$?
  check "no state: exit 2 ($status): $out" \
    eval '[ "$status" -eq 2 ] && [ "$out" = "cannot tell: no keeper'"'"'s state: open $work/none/state: no such file or directory" ]'
  : >"$refusedFile"
  mount --bind /dev/full "$refusedFile"
  # A pod below it, waiting, its name escaped in the line once, as --walk does.
  level "kubepods-besteffort.slice/odd"$'\n'"pod.slice"
  start --safety=1 --state="$work/state"
  within "$deadline" logHas 1
  stateProbe --check
  check "a refused level: exit 1 ($status): $out" \
    eval '[ "$status" -eq 1 ] && [ "$out" = "2 of 5 levels lack cpu io memory pids: $b, $b/odd\\npod.slice" ] && [ "$out" = "$("$keep" --walk)" ]'
  umount "$refusedFile"
  check "  taken at a look: exit 0" within "$deadline" sh -c '"$1" --check --state="$2" >/dev/null' sh "$keep" "$work/state"
  stateProbe --check
  check "  its line: $out" [ "$out" = "5 levels hold the whole line" ]
  stateProbe --alive
  check "--alive: exit 0 ($status): $out" eval '[ "$status" -eq 0 ] && [[ $out =~ ^the\ keeper\ looked\ [0-9]+\ s\ ago$ ]]'
  if command -v strace >/dev/null; then
    ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$work/calls" -e trace=%file,getdents64 "$keep" --check --state="$work/state" >/dev/null
    check "  --check reads no level ($(grep -c "$cg" "$work/calls") calls name $cg)" [ "$(grep -c "$cg" "$work/calls")" -eq 0 ]
  fi
  # Stopped: its looks every second stop; 2 x 1 + 10 s on, its state is stale.
  kill -STOP "$kpid"
  sleep 13
  stateProbe --check
  check "stopped 13 s: --check exit 2 ($status): $out" \
    eval '[ "$status" -eq 2 ] && [[ $out =~ ^cannot\ tell:\ the\ keeper.s\ state\ is\ 1[0-9]\ s\ old,\ and\ it\ looks\ every\ 1\ s:\ it\ has\ stopped\ looking$ ]]'
  stateProbe --alive
  check "  --alive exit 2 ($status)" [ "$status" -eq 2 ]
  kill -CONT "$kpid"
  check "  going on: fresh again" within "$deadline" sh -c '"$1" --alive --state="$2" >/dev/null' sh "$keep" "$work/state"
  # Stopped as asked: no state left behind that says it runs until it is stale.
  ended; status=$?
  stateProbe --check
  check "SIGTERM: exit 0, its state taken away: --check exit 2 ($status): $out" \
    eval '[ "$status" -eq 2 ] && [ ! -e "$work/state/state" ] && [[ $out == "cannot tell: no keeper"?"s state: "* ]]'
}

# --copy-to=DIR: the program, whole and executable by all under any umask,
# as a probe's container runs it; a link at its name replaced, not written
# through; a folder that is not there said on standard error, exit 2.
copyTo() {
  mkdir -m 0755 "$work/probe"
  local out status
  ln -s "$work/victim" "$work/probe/cgpropagate-keep"
  out=$(umask 077; "$keep" --copy-to="$work/probe" 2>&1); status=$?
  check "copied: exit 0 ($status): $out" eval '[ "$status" -eq 0 ] && [ "$out" = "cgpropagate-keep: copied into $work/probe" ]'
  check "  the program itself" cmp -s "$keep" "$work/probe/cgpropagate-keep"
  check "  a file of its own, 755 ($(stat -c '%F %a' "$work/probe/cgpropagate-keep")), the link not followed" \
    eval '[ "$(stat -c "%F %a" "$work/probe/cgpropagate-keep")" = "regular file 755" ] && [ ! -e "$work/victim" ]'
  check "  nothing else left in the folder ($(ls -A "$work/probe" | tr '\n' ' '))" [ "$(ls -A "$work/probe")" = cgpropagate-keep ]
  out=$("$work/probe/cgpropagate-keep" --check --state="$work/probe" 2>&1); status=$?
  check "  the copy runs: --check with no state, exit 2 ($status)" [ "$status" -eq 2 ]
  out=$("$keep" --copy-to="$work/none" 2>&1 >/dev/null); status=$?
  check "no folder: exit 2 ($status): $out" \
    eval '[ "$status" -eq 2 ] && [ "$out" = "cgpropagate-keep: cannot copy itself: open $work/none: no such file or directory" ]'
}

# Every fact the metrics give, as node-exporter serves them: the start, a
# mend, a refused level and its recovery, a missed event.
metrics() {
  withExporter
  wholeTree
  : >"$root/kubepods-burstable.slice/cgroup.subtree_control"  # lacking at the start
  # Refused; below the mount, the line, which the level holds once it is unmounted.
  mount --bind /dev/full "$b/cgroup.subtree_control"
  local now
  now=$(date +%s)
  start --safety=2 --metrics="$textfile"
  metricIs "the start" cgpropagate_mends_total 1
  metricIs "  one level written" cgpropagate_levels_written_total 1
  metricIs "  one refused" cgpropagate_levels_refused 1
  metricIs "  one refusal" cgpropagate_refusals_total 1
  metricIs "  one level lacking" cgpropagate_levels_lacking 1
  metricIs "  watching" cgpropagate_watching 1
  metricIs "  every level watched" cgpropagate_watched_cgroups $(( $(levels) + 1 ))
  metricIs "  no event missed" cgpropagate_missed_events_total 0
  metricIs "  no overflow" cgpropagate_queue_overflows_total 0
  metricIs "  no latency for the start's mend" cgpropagate_mend_latency_seconds_count 0
  local started
  started=$(metric cgpropagate_start_time_seconds)
  check "  its start time ($started, now $now)" [ $(( started - now )) -ge -1 -a $(( started - now )) -le 60 ]
  check "  the last mend's time" [ "$(metric cgpropagate_last_mend_timestamp_seconds)" -ge "$started" ]
  metricIs "  the file read whole" node_textfile_scrape_error 0
  local version
  version=$(sed -n 's/^project(cgpropagate VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
  local commit
  read -r commit _ < <("$here/../../dist/source-commit" case.sh 2>/dev/null || echo unknown)
  metricIs "  its version and commit ($version, $commit)" "cgpropagate_build_info{commit=\"$commit\",version=\"$version\"}" 1
  printf '+io +memory +pids\n' >"$root/kubepods-burstable.slice/cgroup.subtree_control"
  metricIs "a loss, on its event" cgpropagate_mends_total 2
  metricIs "  a second level written" cgpropagate_levels_written_total 2
  metricIs "  its latency" cgpropagate_mend_latency_seconds_count 1
  metricIs "  in a bucket" 'cgpropagate_mend_latency_seconds_bucket{le="+Inf"}' 1
  umount "$b/cgroup.subtree_control"
  line >"$b/cgroup.subtree_control"
  metricIs "the refused level takes the line again" cgpropagate_levels_refused 0
  metricIs "  refused once in all" cgpropagate_refusals_total 1
  metricIs "  no level lacking after the next look" cgpropagate_levels_lacking 0
  metricIs "  no mend of its own" cgpropagate_mends_total 2
  unseenLoss "$root/kubepods-burstable.slice/cgroup.subtree_control"
  metricIs "a loss no event told" cgpropagate_missed_events_total 1
  metricIs "  mended" cgpropagate_mends_total 3
  local promtool
  promtool=$("$here/../deb-tool.sh" prometheus usr/bin/promtool) || skip "$promtool"
  check "promtool check metrics: $("$promtool" check metrics <"$textfile/cgpropagate.prom" 2>&1 | tr '\n' ' ')" \
    sh -c '"$1" check metrics <"$2"' sh "$promtool" "$textfile/cgpropagate.prom"
  # Stopped as asked (an uninstall, a rollout): no heartbeat left to go stale.
  local status
  ended; status=$?
  check "SIGTERM: exit 0 ($status), its metrics file taken away" eval '[ "$status" -eq 0 ] && [ ! -e "$textfile/cgpropagate.prom" ]'
  noKeeperSeries() { ! scrape | grep -q '^cgpropagate_'; }
  check "  node-exporter serves none of its series ($(scrape | grep -c '^cgpropagate_'))" within "$deadline" noKeeperSeries
}

# The file is written when a value changes, and at each safety look only.
metricsIdle() {
  wholeTree
  mkdir "$textfile"
  start --safety=3600 --metrics="$textfile"
  started
  within "$deadline" metricsFile >/dev/null
  local first
  first=$(metricsFile)
  sleep 2
  check "two idle seconds: not written" [ "$(metricsFile)" = "$first" ]
  printf '+io +memory +pids\n' >"$b/cgroup.subtree_control"
  metricIs "a mend" cgpropagate_mends_total 1
  check "  written" [ "$(metricsFile)" != "$first" ]
  lineTold
  first=$(metricsFile)
  sleep 2
  check "  then two idle seconds: not written" [ "$(metricsFile)" = "$first" ]
}

# The log as JSON: one object per line (checked as every CASEJson's is),
# each with the fields of its kind, a pod of any name in its line.
# The counts between looks (no safety look comes): each step of a refusal,
# the levels that wait below it, a removal and the recovery, each time the
# levels lacking as many as --walk reads, and its state saying what --walk says.
checkLacking() { local out; out=$("$keep" --walk); case $out in *" levels lack"*) echo "${out%% of *}" ;; *) echo 0 ;; esac; }
stateSays() { "$keep" --check --state="$work/state"; echo "status $?"; }
walkSays() { "$keep" --walk; echo "status $?"; }
lackingAsChecked() { [ "$(metric cgpropagate_levels_lacking)" = "$1" ] && [ "$(checkLacking)" = "$1" ] && [ "$(stateSays)" = "$(walkSays)" ]; }
# lackingIs WHAT LACKING REFUSED: waits for both counts to be LACKING, then
# checks them, the levels refused, and the state's line and status.
lackingIs() {
  within "$deadline" lackingAsChecked "$2"
  local lacking checked refused
  lacking=$(metric cgpropagate_levels_lacking) checked=$(checkLacking) refused=$(metric cgpropagate_levels_refused)
  check "$1: levels lacking $lacking, --walk $checked, refused $refused" \
    [ "$lacking" = "$2" -a "$checked" = "$2" -a "$refused" = "$3" ]
  check "  --check from its state as --walk: $(stateSays | tr '\n' ' ')" [ "$(stateSays)" = "$(walkSays)" ]
}
metricsBetweenLooks() {
  wholeTree
  mkdir "$textfile" "$work/state"
  mount --bind /dev/full "$b/cgroup.subtree_control"
  start --safety=3600 --metrics="$textfile" --state="$work/state"
  started
  lackingIs "a refused QoS slice" 1 1
  level kubepods-besteffort.slice/kubepods-besteffort-pod2.slice kubepods-besteffort.slice/kubepods-besteffort-pod3.slice \
    kubepods-besteffort.slice/kubepods-besteffort-pod4.slice
  lackingIs "  three pods waiting below it" 4 1
  rm -r "$b/kubepods-besteffort-pod4.slice"
  lackingIs "  one of them removed" 3 1
  umount "$b/cgroup.subtree_control"
  : >"$b/cgroup.subtree_control"
  lackingIs "  the kernel takes it: whole" 0 0
  printf '+cpu\n' >"$root/kubepods-burstable.slice/cgroup.subtree_control"
  lackingIs "a loss, mended on its event" 0 0
}

# Losses that come while safety looks run over 5,000 pods: each told by its
# event, none counted as missed; and a refused level whose own events come
# amid the looks stays refused, said once.
eventsAmidTheSafetyLook() {
  wholeTree
  mkdir "$textfile"
  local refused=$root/kubepods-refused.slice
  level kubepods-refused.slice
  mount --bind /dev/full "$refused/cgroup.subtree_control"
  (cd "$b" && seq -f 'kubepods-besteffort-pod%g.slice' 1 5000 | xargs mkdir &&
    seq -f 'kubepods-besteffort-pod%g.slice/cgroup.subtree_control' 1 5000 | xargs touch)
  start --safety=1 --metrics="$textfile"
  # Its file is never read here: /dev/full reads without end.
  wholeButRefused() {
    [ -z "$(find "$root" \( -path "$refused" -o -name '*.scope' \) -prune -o -name cgroup.subtree_control -print0 |
      xargs -0r grep -Lx -- "$(line)")" ]
  }
  check "5,000 pods: whole but the refused level" within 60000 wholeButRefused
  # Its own events all along: another of its files rewritten.
  ( while :; do echo x >"$refused/touched"; sleep 0.005; done ) &
  local toucher=$! i since=$(ms)
  for i in $(seq 1 60); do
    printf '+cpu\n' >"$root/kubepods-burstable.slice/cgroup.subtree_control"
    within "$deadline" sh -c '[ -z "$(grep -Lx -- "$1" "$2")" ]' sh "$(line)" "$root/kubepods-burstable.slice/cgroup.subtree_control"
    sleep "0.$((RANDOM % 3))$((RANDOM % 10))"
  done
  kill "$toucher"
  lineTold
  check "60 losses over $(( ($(ms) - since) / 1000 )) s of safety looks: none counted missed ($(metric cgpropagate_missed_events_total))" \
    metricEquals cgpropagate_missed_events_total 0
  check "  none said missed ($(grep -c 'event was missed' "$work/log"))" [ "$(grep -c 'event was missed' "$work/log")" -eq 0 ]
  check "  the refused level said once, never whole again ($(grep -c "cannot mend $refused" "$work/log"), $(grep -c 'takes the line again' "$work/log"))" \
    [ "$(grep -c "cannot mend $refused" "$work/log")" -eq 1 -a "$(grep -c 'takes the line again' "$work/log")" -eq 0 ]
}

# What another user puts into a metrics folder of theirs, at the old fixed
# name of the temporary or at the file's own: nothing blocks the keeper,
# nothing is written through, and what it publishes is its own (root's,
# mode 644, one link), under a umask of 077. The folder is said once.
asNobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
published() {
  [ "$(stat -c '%F %U %a %h' "$textfile/cgpropagate.prom" 2>/dev/null)" = "regular file root 644 1" ] &&
    grep -q '^cgpropagate_watching 1$' "$textfile/cgpropagate.prom"
}
metricsPlanted() {
  wholeTree
  chmod 755 "$work"
  mkdir "$textfile"
  chown nobody:nogroup "$textfile"
  mkdir "$work/theirs"
  chown nobody:nogroup "$work/theirs"
  local victim=$work/theirs/victim
  check "a file of nobody's" asNobody sh -c 'echo theirs >"$1"' sh "$victim" || return
  local plant at
  for plant in fifo hardLink file symlink fileAtTheName symlinkAtTheName; do
    at=$textfile/cgpropagate.prom.tmp
    case $plant in *AtTheName) at=$textfile/cgpropagate.prom ;; esac
    case $plant in
      fifo) asNobody mkfifo "$at" ;;
      hardLink) asNobody ln "$victim" "$at" ;;
      file*) asNobody sh -c 'echo theirs >"$1"' sh "$at" ;;
      symlink*) asNobody ln -s "$victim" "$at" ;;
    esac
    (umask 077 && exec "$keep" --safety=3600 --metrics="$textfile" 2>"$work/log") &
    kpid=$!
    started
    check "$plant planted at $(basename "$at"): its own file published" within "$deadline" published
    printf '+io +memory +pids\n' >"$b/cgroup.subtree_control"
    check "  not held: a loss mended" within "$deadline" whole
    check "  nothing written through: $(head -c 100 "$victim")" [ "$(cat "$victim")" = theirs ]
    if [ "$at" = "$textfile/cgpropagate.prom.tmp" ]; then
      check "  the plant left as it was: $(stat -c '%F %U' "$at")" [ "$(stat -c %U "$at")" = nobody ]
    fi
    check "  no temporary left: $(ls -A "$textfile" | tr '\n' ' ')" \
      [ -z "$(ls -A "$textfile" | grep -vx -e cgpropagate.prom -e cgpropagate.prom.tmp)" ]
    check "  the folder said once: $(grep -c 'metrics folder' "$work/log")" [ "$(grep -c 'metrics folder' "$work/log")" -eq 1 ]
    check "  with why and what makes it safe" grep -qxE "${stamp}the metrics folder $textfile can be changed by another user \($textfile is owned by uid 65534\): make it and every folder above it root's and writable by root alone" "$work/log"
    ended
    rm -f "$textfile/cgpropagate.prom" "$textfile/cgpropagate.prom.tmp"
  done
}

json() {
  wholeTree
  mount --bind /dev/full "$b/cgroup.subtree_control"
  jsonLog
  start --safety=3600
  started
  local name
  name=$(printf 'kubepods-burstable-pod\n"odd\377.slice')
  level "kubepods-burstable.slice/$name"
  within "$deadline" logHas 2
  lineTold
  check "a refusal, and a mend of a pod named with a line feed, a quote and a byte not UTF-8: two lines ($(logLines))" \
    [ "$(logLines)" -eq 2 ]
  check "  each with the fields of its kind" python3 "$here/json-log.py" "$work/log.json" "$b" \
    "$root/kubepods-burstable.slice/$name"
  umount "$b/cgroup.subtree_control"
}

# CASEScraped: CASE with its metrics read from node-exporter, not the file;
# CASEJson: CASE with its log as JSON, each line checked as one object.
scraped=
if [ "${case%Scraped}" != "$case" ]; then
  case=${case%Scraped}
  scraped=1
elif [ "${case%Json}" != "$case" ]; then
  case=${case%Json}
  jsonLog
fi
declare -F "$case" >/dev/null || { echo "case.sh: no case $case" >&2; exit 2; }
"$case"
if [ -n "$kpid" ]; then
  ended; status=$?
  check "SIGTERM at the end: exit 0 ($status)" [ "$status" -eq 0 ]
fi
jsonLogWhole
exit "$fail"
