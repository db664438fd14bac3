# shellcheck shell=bash
# The keeper's cases of the tree and its events: a start, new cgroups, rewrites, moves, pods
# coming and going, the safety look, an overflow, long paths and many pods.
# Sourced by case.sh, after lib.sh.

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
