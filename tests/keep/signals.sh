# shellcheck shell=bash
# The keeper's cases of signals, process 1, and the keeper's own descriptors failing.
# Sourced by case.sh, after lib.sh.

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
