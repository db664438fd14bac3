# shellcheck shell=bash
# The keeper's cases of the log: a full or closed standard error, and the JSON lines.
# Sourced by case.sh, after lib.sh.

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
