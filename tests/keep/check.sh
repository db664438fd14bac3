# shellcheck shell=bash
# The keeper's cases of the options and the probes: --walk, --check and --alive from the state, --copy-to.
# Sourced by case.sh, after lib.sh.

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

# A first look that takes longer than the state's bound (2,000 pods whose
# writes strace slows to 10 ms each: twenty seconds at --safety=1, whose
# state is stale after twelve): the keeper is alive throughout, and not
# ready until the look has settled every level.
aliveThroughALongMend() {
  command -v strace >/dev/null || skip "no strace to slow the mend"
  tree
  (cd "$b" && seq -f 'kubepods-besteffort-pod%g.slice' 1 2000 | xargs mkdir &&
    seq -f 'kubepods-besteffort-pod%g.slice/cgroup.subtree_control' 1 2000 | xargs touch)
  mkdir "$work/state"
  # LeakSanitizer, where the keeper has it, cannot run under a tracer.
  ASAN_OPTIONS=detect_leaks=0 strace -f -qq --seccomp-bpf -o /dev/null -e trace=write -e inject=write:delay_exit=10000 \
    "$keep" $logFormat --safety=1 --state="$work/state" 2>"$logSink" &
  local tracer=$! out status
  within "$deadline" pgrep -P "$tracer" >/dev/null
  kpid=$(pgrep -P "$tracer")
  sleep 15
  out=$("$keep" --alive --state="$work/state"); status=$?
  check "15 s into a mend of 2,000 slowed levels: --alive exit 0 ($status): $out" [ "$status" -eq 0 ]
  out=$("$keep" --check --state="$work/state"); status=$?
  check "  --check exit 2 ($status), not ready before the look is done: $out" \
    eval '[ "$status" -eq 2 ] && [ "$out" = "cannot tell: its first look at every level is under way" ]'
  check "  the mend still under way" eval '! whole'
  check "  whole once it is done" within 120000 whole
  check "  then ready: --check exit 0" within "$deadline" sh -c '"$1" --check --state="$2" >/dev/null' sh "$keep" "$work/state"
  kill -TERM "$kpid"
  wait "$tracer"
  kpid=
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
