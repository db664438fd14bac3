#!/usr/bin/env bash
# keep-case.sh CASE KEEP TOOL: one case of keep.sh, which starts it in a
# private mount namespace of its own: a tmpfs at /sys/fs/cgroup, a
# kubelet-like tree below it, cgpropagate-keep running TOOL through a
# wrapper that counts the runs. Prints "ok: ..." and "FAIL: ..." lines.
#   events     what each event is mended with, and nothing else
#   safety     a loss that no event tells, mended by the safety look
#   failures   a run tried again, a failure that stays, a run that hangs
#   overflow   the event queue overflowed while it was stopped
#   limits     the inotify watch and instance limits (in a user namespace)
#   pid1       SIGTERM and SIGINT as process 1 of a PID namespace
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/private-mounts.sh
. "$here/../bench/private-mounts.sh"
privateMountsOrRefuse keep-case.sh tests/keep.sh
# shellcheck source=tests/skip.sh
. "$here/skip.sh"
case=$1 keep=$2 tool=$3
work=$(mktemp -d)
kpid=
trap '[ -z "$kpid" ] || kill -KILL "$kpid" 2>/dev/null; rm -rf "$work"' EXIT
mount -t tmpfs -o mode=755 tmpfs /sys/fs/cgroup
cg=/sys/fs/cgroup
root=$cg/kubepods.slice

ms() { echo $(( $(date +%s%N) / 1000000 )); }
# within MS COMMAND...: runs COMMAND until it succeeds, for up to MS ms.
within() {
  local limit=$1 since
  shift
  since=$(ms)
  until "$@"; do
    [ $(( $(ms) - since )) -lt "$limit" ] || return 1
    sleep 0.05
  done
}
# level PATH...: cgroups below the root (. for the root), with their files.
level() {
  local l
  for l in "$@"; do
    mkdir -p "$root/$l"
    : >"$root/$l/cgroup.subtree_control"
  done
}
offer() { printf '%s\n' "$*" >"$root/cgroup.controllers"; printf '%s\n' "$*" >"$cg/cgroup.subtree_control"; }
line() { sed 's/^/+/; s/ / +/g' "$root/cgroup.controllers"; }
# whole: every level outside the scopes holds the line.
whole() {
  [ -z "$(find "$root" -name '*.scope' -prune -o -name cgroup.subtree_control -print | xargs -r grep -Lx -- "$(line)")" ]
}
levels() { find "$root" -name '*.scope' -prune -o -type d -print | wc -l; }
# The tool as the keeper runs it, counting its runs.
printf '#!/bin/sh\necho run >>%s/runs\nexec %s\n' "$work" "$tool" >"$work/tool"
chmod +x "$work/tool"
runs() { cat "$work/runs" 2>/dev/null | wc -l; }
logLines() { wc -l <"$work/log"; }
# watches: the inotify watches the keeper holds.
watches() { cat /proc/"$kpid"/fdinfo/* 2>/dev/null | grep -c '^inotify wd:'; }
watchesAre() { [ "$(watches)" -eq "$1" ]; }
everyLevelWatched() { watchesAre $(( $(levels) + 1 )); }
# start OPTION... PROGRAM: starts the keeper, its standard error in log.
start() {
  "$keep" "$@" 2>"$work/log" &
  kpid=$!
}
# ended PID: sends SIGTERM (or $2) to PID, returns its status, or 124 after 5 s.
ended() {
  kill "-${2:-TERM}" "$1"
  local i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  if kill -0 "$1" 2>/dev/null; then kill -KILL "$1"; wait "$1"; return 124; fi
  wait "$1"
}
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z cgpropagate-keep: '
lastLine() { tail -n 1 "$work/log"; }
# A wide margin: the machine may be loaded, the tool under a sanitizer.
deadline=10000

tree() {
  level . kubepods-burstable.slice kubepods-burstable.slice/kubepods-burstable-pod1.slice \
    kubepods-burstable.slice/kubepods-burstable-pod1.slice/cri-containerd-1.scope kubepods-besteffort.slice
  offer cpu io memory pids
}

# event WHAT REGEX COMMAND...: runs COMMAND (an event), then checks that the
# line is whole again, that one run mended it, that the log gained one line
# matching REGEX (after the time and name), and that every level is watched.
event() {
  local what=$1 regex=$2
  shift 2
  local runs0 lines0 took since
  runs0=$(runs) lines0=$(logLines)
  since=$(ms)
  "$@"
  within "$deadline" whole
  took=$(( $(ms) - since ))
  sleep 1.5  # the events of the tool's own writes looked at, and the mend logged
  check "$what: whole again in $took ms, one run ($(( $(runs) - runs0 ))), one line ($(( $(logLines) - lines0 )))" \
    [ "$(runs)" -eq $((runs0 + 1)) -a "$(logLines)" -eq $((lines0 + 1)) ]
  # Events of one write (its truncation and its bytes) may come apart.
  check "  the line: $(lastLine)" grep -qE "^$stamp$regex( \(and [0-9]+ more events?\))?\$" <(lastLine)
  [ -z "$unwatched" ] || return 0
  check "  every level watched, none more ($(watches) watches, $(levels) levels)" within "$deadline" everyLevelWatched
}
unwatched=

case $case in
events)
  tree
  "$tool" 2>/dev/null  # the init container's run
  find "$root" -type f -printf '%p %T@\n' | sort >"$work/before"
  start --safety=3600 "$work/tool"
  check "it watches the parent and each level outside the scopes" within "$deadline" watchesAre 5
  sleep 2
  find "$root" -type f -printf '%p %T@\n' | sort >"$work/after"
  check "two idle seconds: no line, no run" [ ! -s "$work/log" -a "$(runs)" -eq 0 ]
  check "  no file written" cmp -s "$work/before" "$work/after"
  b=$root/kubepods-besteffort.slice
  event "a new pod" "mended 1 level lacking cpu io memory pids, after a new cgroup $b/kubepods-besteffort-pod2.slice( \(and 1 more event\))?" \
    level kubepods-besteffort.slice/kubepods-besteffort-pod2.slice
  event "a rewrite that drops two" "mended 1 level lacking io pids, after $root/kubepods-burstable.slice/cgroup.subtree_control written" \
    eval "printf '+cpu +memory\n' >$root/kubepods-burstable.slice/cgroup.subtree_control"
  event "the kernel's bare names, two lacking" "mended 1 level lacking memory pids, after $root/cgroup.subtree_control written" \
    eval "printf 'cpu io\n' >$root/cgroup.subtree_control"
  event "the parent offers one more" "mended 5 levels lacking hugetlb, after $cg/cgroup.subtree_control written" \
    offer cpu io memory pids hugetlb
  event "two pods at once, one a level deeper" \
    "mended 3 levels lacking cpu io memory pids hugetlb, after a new cgroup $b/kubepods-besteffort-pod3.slice \(and [0-9]+ more events\)" \
    level kubepods-besteffort.slice/kubepods-besteffort-pod3.slice kubepods-besteffort.slice/kubepods-besteffort-pod3.slice/sub.slice \
      kubepods-besteffort.slice/kubepods-besteffort-pod4.slice
  event "a tree made before its top's watch" "mended 3 levels lacking cpu io memory pids hugetlb, after a new cgroup $root/kubepods-pod5.slice.*" \
    eval "mkdir -p $root/kubepods-pod5.slice/a.slice/b.slice && : >$root/kubepods-pod5.slice/cgroup.subtree_control &&
          : >$root/kubepods-pod5.slice/a.slice/cgroup.subtree_control && : >$root/kubepods-pod5.slice/a.slice/b.slice/cgroup.subtree_control"
  # A cgroup moved keeps its watch under its new name: its old name made
  # and removed while the keeper was stopped does not take that watch away.
  mv "$root/kubepods-pod5.slice" "$root/kubepods-pod5-moved.slice"
  sleep 1  # the move's events taken, and every level watched again
  kill -STOP "$kpid"
  mkdir "$root/kubepods-pod5.slice" && rmdir "$root/kubepods-pod5.slice"
  kill -CONT "$kpid"
  sleep 1
  check "a cgroup moved, then its old name made and removed: every level watched ($(watches) watches, $(levels) levels)" \
    everyLevelWatched
  # A loss again soon after a mend (systemd's burst goes on) is mended at
  # once and logged with it.
  runs0=$(runs) lines0=$(logLines)
  printf '+io\n' >"$root/kubepods-burstable.slice/cgroup.subtree_control"
  within "$deadline" whole
  printf '+cpu\n' >"$root/kubepods-besteffort.slice/cgroup.subtree_control"
  within "$deadline" whole
  sleep 1.5
  check "a loss soon after a mend: mended again, two runs ($(( $(runs) - runs0 ))), one line ($(( $(logLines) - lines0 )))" \
    [ "$(runs)" -eq $((runs0 + 2)) -a "$(logLines)" -eq $((lines0 + 1)) ]
  check "  the line: $(lastLine)" grep -qxE "${stamp}mended 2 levels lacking cpu io memory pids hugetlb, after $root/kubepods-burstable.slice/cgroup.subtree_control written \(and [0-9]+ more events?\), in 2 runs" <(lastLine)
  runs0=$(runs) lines0=$(logLines)
  level kubepods-besteffort.slice/kubepods-besteffort-pod2.slice/cri-containerd-2.scope
  echo 1 >"$b/cgroup.procs"
  # Over the same bytes, not truncated first: a look between the two would see it lack.
  printf '+cpu +io +memory +pids +hugetlb\n' 1<>"$b/cgroup.subtree_control"
  sleep 1
  check "a scope, a process moved, a rewrite that keeps the line: no run, no line" \
    [ "$(runs)" -eq "$runs0" -a "$(logLines)" -eq "$lines0" ]
  check "  and no watch in the scope" everyLevelWatched
  # Pods that keep coming, one every 0.4 s for 11 s: a line every 10 s at
  # most, not one only once they stop.
  lines0=$(logLines)
  for i in $(seq 1 28); do
    level "kubepods-besteffort.slice/kubepods-besteffort-steady$i.slice"
    sleep 0.4
  done
  check "pods that keep coming for 11 s: a line while they come ($(( $(logLines) - lines0 )))" [ "$(logLines)" -gt "$lines0" ]
  sleep 1.5
  # Pods come and go while the runs race them: a run that meets a removed
  # cgroup is run again.
  since=$(ms)
  for round in 1 2 3 4 5; do
    for i in $(seq 1 100); do level "kubepods-besteffort.slice/kubepods-besteffort-churn$round-$i.slice"; done
    rm -rf "$b"/kubepods-besteffort-churn"$round"-*.slice
  done
  for i in $(seq 1 50); do level "kubepods-besteffort.slice/kubepods-besteffort-stays$i.slice"; done
  check "500 pods made and removed, 50 made: whole in $(( $(ms) - since )) ms" within "$deadline" whole
  check "  every living level watched, none more ($(watches) watches, $(levels) levels)" within "$deadline" everyLevelWatched
  check "  each line a mend: $(grep -vcE "^${stamp}mended " "$work/log") others" [ "$(grep -vcE "^${stamp}mended " "$work/log")" -eq 0 ]
  check "  still running" kill -0 "$kpid"
  start=$(ms)
  ended "$kpid"; status=$?
  kpid=
  check "SIGTERM: exit 0 (exit $status) at once ($(( $(ms) - start )) ms)" [ "$status" -eq 0 -a $(( $(ms) - start )) -lt 2000 ]
  ;;
failures)
  tree
  # flaky FAILS PATH: fails its first FAILS runs as the tool does on the
  # file at PATH, then runs the tool.
  cat >"$work/flaky" <<PROG
#!/bin/sh
echo run >>"$work/runs"
# Read by the shell itself: a command it forked would read the shell's
# masks while dash still blocks every signal around the fork.
while read -r line; do case \$line in SigBlk:* | SigIgn:*) echo "\$line" ;; esac; done </proc/self/status >"$work/signals"
if [ "\$(wc -l <"$work/runs")" -le "\$FAILS" ]; then
  printf '+cpu +io +memory +pids\n%s\npanic: open %s: no such file or directory\n' "\$FAILURE" "\$FAILURE" >&2
  exit 2
fi
exec "$tool"
PROG
  chmod +x "$work/flaky"
  # noneOf1To31 WHICH...: the last run's Sig$WHICH masks hold none of the
  # signals 1 to 31 (the C library keeps the two above to itself).
  noneOf1To31() {
    local which mask
    for which; do
      mask=$(sed -n "s/^Sig$which:\s*//p" "$work/signals")
      [ -n "$mask" ] && [ $(( 0x${mask: -8} & 0x7fffffff )) -eq 0 ] || return 1
    done
  }
  gone=$root/kubepods-besteffort.slice/kubepods-besteffort-pod9.slice/cgroup.subtree_control
  there=$root/kubepods-besteffort.slice/cgroup.subtree_control
  # failures, on which file, the runs a mend takes, its line's end
  for row in "1 $there 2 mended 4 levels lacking cpu io memory pids, after the start, in 2 runs" \
             "7 $gone 8 mended 4 levels lacking cpu io memory pids, after the start, in 8 runs" \
             "4 $there 5 mended 4 levels lacking cpu io memory pids, after the start, in 5 runs" \
             "5 $there 5 could not mend 4 levels lacking cpu io memory pids, after the start: $work/flaky exited with status 2, 5 runs in a row:" \
             "99 $gone 20 could not mend 4 levels lacking cpu io memory pids, after the start: $work/flaky exited with status 2, 20 runs in a row:"; do
    read -r fails file want end <<<"$row"
    rm -f "$work/runs"
    for f in $(find "$root" -name cgroup.subtree_control); do : >"$f"; done
    FAILS=$fails FAILURE=$file start --safety=3600 "$work/flaky"
    within 20000 sh -c '[ "$(wc -l <"$1")" -ge "$2" ]' sh "$work/runs" "$want"
    sleep 1.5
    check "$fails runs failing on ${file#"$root"/}: $(head -n 1 "$work/log")" grep -qxE "$stamp$end" <(head -n 1 "$work/log")
    check "  in $want runs ($(runs))" [ "$(runs)" -eq "$want" ]
    check "  each run with no signal blocked or ignored: $(tr '\t\n' '  ' <"$work/signals")" noneOf1To31 Blk Ign
    case $end in
      mended*) check "  and it goes on" kill -0 "$kpid"; ended "$kpid" ;;
      *) wait "$kpid"; status=$?; check "  ends it with the run's status (exit $status)" [ "$status" -eq 2 ] ;;
    esac
  done
  # endsAfterFiveRuns WHAT LINE: the keeper, started on a failure that
  # stays, ends with the tool's status after 5 runs, its first log line LINE.
  endsAfterFiveRuns() {
    start --safety=3600 "$work/tool"
    wait "$kpid"; status=$?
    kpid=
    check "$1 ends it with the tool's status (exit $status) after 5 runs ($(runs))" [ "$status" -eq 2 -a "$(runs)" -eq 5 ]
    check "  its line: $(head -n 1 "$work/log")" grep -qxE "$stamp$2" <(head -n 1 "$work/log")
  }
  # The root's controllers that cannot be read (a link in the file's
  # place): the tool is run, to report it.
  rm -f "$work/log" "$work/runs"
  mv "$root/cgroup.controllers" "$work/controllers" && ln -s /nonexistent "$root/cgroup.controllers"
  endsAfterFiveRuns "the root's controllers unreadable" \
    "could not mend 4 levels lacking the line \(the root's controllers cannot be read\), after the start: $work/tool exited with status 2, 5 runs in a row:"
  check "  then the tool's report: $(sed -n 2p "$work/log")" \
    grep -qx "panic: failed to read cgroup.controllers: open $root/cgroup.controllers: too many levels of symbolic links" \
    <(sed -n 2p "$work/log")
  rm "$root/cgroup.controllers" && mv "$work/controllers" "$root/cgroup.controllers"
  # A failure that stays: a level's file a link, which the tool refuses.
  rm -f "$work/log" "$work/runs"
  for f in $(find "$root" -name cgroup.subtree_control); do : >"$f"; done
  ln -sf /nonexistent "$root/kubepods-besteffort.slice/cgroup.subtree_control"
  "$tool" 2>&1 | sed -n '/^panic: /,$p' >"$work/report"
  for f in $(find "$root" -name cgroup.subtree_control -type f); do : >"$f"; done
  endsAfterFiveRuns "a failure that stays" \
    "could not mend 3 levels lacking cpu io memory pids, after the start: $work/tool exited with status 2, 5 runs in a row:"
  check "  then the tool's whole report, $(wc -l <"$work/report") lines" cmp -s <(tail -n +2 "$work/log") "$work/report"
  check "  a report with its hint" grep -q '^hint: ' "$work/report"
  start --safety=3600 /nonexistent
  wait "$kpid"; status=$?
  kpid=
  check "a program that cannot run: exit 2 (exit $status)" [ "$status" -eq 2 ]
  check "  at once, and why: $(cat "$work/log")" \
    grep -qxE "${stamp}could not mend 2 levels lacking cpu io memory pids, after the start: cannot run /nonexistent: no such file or directory" "$work/log"
  printf '#!/bin/sh\necho $$ >%s/hung\nexec sleep 1000\n' "$work" >"$work/hangs"
  chmod +x "$work/hangs"
  start --safety=3600 "$work/hangs"
  within "$deadline" test -s "$work/hung"
  start=$(ms)
  ended "$kpid"; status=$?
  kpid=
  check "SIGTERM during a run that hangs: exit 0 (exit $status) at once ($(( $(ms) - start )) ms)" \
    [ "$status" -eq 0 -a $(( $(ms) - start )) -lt 2000 ]
  check "  and the run is ended too" sh -c '! kill -0 "$1" 2>/dev/null' sh "$(cat "$work/hung")"
  # Where it was not, it would hold this case's output open for its 1000 s.
  kill -KILL "$(cat "$work/hung")" 2>/dev/null
  ;;
safety)
  tree
  "$tool" 2>/dev/null
  start --safety=2 "$work/tool"
  within "$deadline" watchesAre 5
  # Bytes changed through a shared mapping tell no event.
  python3 -c '
import mmap, sys
with open(sys.argv[1], "r+b") as f:
    m = mmap.mmap(f.fileno(), 0)
    at = m.find(b"+pids")
    m[at:at + 5] = b"     "
    m.flush()
' "$root/kubepods-burstable.slice/cgroup.subtree_control"
  grep -q pids "$root/kubepods-burstable.slice/cgroup.subtree_control" && echo "FAIL: the mapping changed nothing"
  # Meanwhile events that find nothing lacking, one every 0.3 s: they do
  # not put the safety look off.
  since=$(ms)
  until whole || [ $(( $(ms) - since )) -ge 8000 ]; do
    line 1<>"$root/kubepods-besteffort.slice/cgroup.subtree_control"  # the same bytes, not truncated
    sleep 0.3
  done
  took=$(( $(ms) - since ))
  check "a loss that no event told, amid events: mended by the safety look in $took ms" [ "$took" -lt 6000 ] && whole
  sleep 1.5
  check "  the line: $(lastLine)" grep -qxE \
    "${stamp}mended 1 level lacking pids, after the safety look every 2 s, with no event that told of it \(an event was missed\)" <(lastLine)
  check "  one run ($(runs)), one line ($(logLines))" [ "$(runs)" -eq 1 -a "$(logLines)" -eq 1 ]
  ended "$kpid"
  kpid=
  ;;
overflow)
  queue=$(cat /proc/sys/fs/inotify/max_queued_events)
  [ "$queue" -le 100000 ] || skip "fs.inotify.max_queued_events is $queue: too many cgroups to make for an overflow"
  tree
  "$tool" 2>/dev/null
  start --safety=3600 "$work/tool"
  within "$deadline" watchesAre 5
  kill -STOP "$kpid"
  n=$((queue + 100))
  # Each name its own event: identical events in a row would be merged.
  (cd "$root/kubepods-besteffort.slice" && seq -f 'kubepods-besteffort-pod%g.slice' 1 "$n" | xargs mkdir)
  printf '+io +memory +pids\n' >"$root/kubepods-burstable.slice/cgroup.subtree_control"
  kill -CONT "$kpid"
  check "an overflow while it was stopped: whole again" within 30000 whole
  within "$deadline" sh -c '[ "$(wc -l <"$1")" -ge 2 ]' sh "$work/log"
  check "  says so: $(head -n 1 "$work/log")" grep -qxE \
    "${stamp}the event queue overflowed \(fs.inotify.max_queued_events is $queue\): looking at every cgroup" <(head -n 1 "$work/log")
  check "  mends after it: $(sed -n 2p "$work/log")" grep -qxE \
    "${stamp}mended 1 level lacking cpu, after the event queue overflowed \(and [0-9]+ more events\)" <(sed -n 2p "$work/log")
  check "  one run ($(runs)), two lines ($(logLines))" [ "$(runs)" -eq 1 -a "$(logLines)" -eq 2 ]
  check "  watches every level, the $n new ones too ($(watches) watches)" within 30000 everyLevelWatched
  ended "$kpid"
  kpid=
  ;;
limits)
  tree
  "$tool" 2>/dev/null
  # The limits of a user namespace of its own count its watches alone.
  unshare --user --map-root-user true 2>/dev/null || skip "no user namespaces here, to set the inotify limits in"
  # Run with &: the subshell becomes the keeper, whose pid $! is.
  limited() { exec unshare --user --map-root-user sh -c 'echo "$1" >"/proc/sys/user/$2" && shift 2 && exec "$@"' sh "$@"; }
  # says VALUE LIMIT WORDS: the keeper, with user.LIMIT at VALUE, says WORDS first.
  says() {
    limited "$1" "$2" "$keep" --safety=3600 --fallback=1 "$work/tool" 2>"$work/log" &
    kpid=$!
    within "$deadline" test -s "$work/log"
    check "user.$2 at $1: $(head -n 1 "$work/log")" grep -qE "^${stamp}cannot watch every cgroup: $3" <(head -n 1 "$work/log")
  }
  says 3 max_inotify_watches "fs.inotify.max_user_watches is 3, and the tree needs 5 watches besides those other programs of this user hold; looking every 1 s instead \(raise the limit and restart to watch again\)$"
  check "  holds no watch" watchesAre 0
  unwatched=yes
  event "  then a rewrite, found by the look" "mended 1 level lacking cpu, after the look every 1 s \(not watching\)" \
    eval "printf '+io +memory +pids\n' >$root/kubepods-burstable.slice/cgroup.subtree_control"
  runs0=$(runs)
  sleep 2.5
  check "  looks mend only what lacks: no run in 2.5 s ($(( $(runs) - runs0 )))" [ "$(runs)" -eq "$runs0" ]
  ended "$kpid"
  says 0 max_inotify_instances "fs.inotify.max_user_instances is 0, and this user's instances are all in use; looking every 1 s instead"
  ended "$kpid"
  kpid=
  ;;
pid1)
  tree
  "$tool" 2>/dev/null
  for sig in TERM INT; do
    # The documented maxima are taken.
    unshare --pid --fork "$keep" --safety=86400 --fallback=86400 "$work/tool" 2>"$work/log" &
    outer=$!
    within "$deadline" pgrep -P "$outer" >/dev/null
    inner=$(pgrep -P "$outer")
    kpid=$inner
    within "$deadline" watchesAre 5
    start=$(ms)
    kill "-$sig" "$inner"
    i=0
    while kill -0 "$outer" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    if kill -0 "$outer" 2>/dev/null; then kill -KILL "$inner"; status=124; else wait "$outer"; status=$?; fi
    kpid=
    check "SIG$sig as process 1 of a PID namespace: exit 0 (exit $status) at once ($(( $(ms) - start )) ms)" \
      [ "$status" -eq 0 -a $(( $(ms) - start )) -lt 2000 ]
  done
  ;;
*)
  echo "keep-case.sh: no case $case" >&2
  exit 2
  ;;
esac
exit "$fail"
