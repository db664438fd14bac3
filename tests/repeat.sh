#!/usr/bin/env bash
# repeat.sh REPEAT: cgpropagate-repeat runs its program again at each
# interval until a run fails, ends with that run's status and one line, and
# ends with 0 on SIGTERM, at once while it waits and only once a run under
# way has ended, as a container's process 1 too.
set -uo pipefail
repeat=$1
# shellcheck source=tests/skip.sh
. "$(dirname "$0")/skip.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ms() { echo $(( $(date +%s%N) / 1000000 )); }
# A program that notes each run and fails on the third.
cat >"$work/third" <<PROG
#!/bin/sh
echo run >>"$work/runs"
[ \$(wc -l <"$work/runs") -lt 3 ] || exit 3
PROG
# One that takes a second and notes that it finished.
printf '#!/bin/sh\nsleep 1\necho finished >>"%s/slow"\n' "$work" >"$work/slow-run"
printf '#!/bin/sh\nkill -KILL $$\n' >"$work/killed"
chmod +x "$work/third" "$work/slow-run" "$work/killed"

for args in "" "0 /bin/true" "1x /bin/true" "1 /bin/true extra"; do
  # shellcheck disable=SC2086  # the arguments are words
  err=$("$repeat" $args 2>&1 >/dev/null); status=$?
  check "arguments '$args': usage, exit 2" [ "$status" -eq 2 ] && check "  one line" [ "$err" = "usage: cgpropagate-repeat SECONDS PROGRAM (SECONDS from 1 to 31536000)" ]
done

start=$(ms)
err=$("$repeat" 1 "$work/third" 2>&1); status=$?
took=$(( $(ms) - start ))
check "runs until a run fails, with its status (exit $status)" [ "$status" -eq 3 ]
check "three runs, a second apart (in $took ms)" sh -c '[ "$(wc -l <"$1")" -eq 3 ] && [ "$2" -ge 2000 ]' sh "$work/runs" "$took"
check "says which run failed" [ "$err" = "cgpropagate-repeat: $work/third exited with status 3" ]

err=$("$repeat" 1 "$work/killed" 2>&1); status=$?
check "a run ended by a signal: exit 2" [ "$status" -eq 2 ]
check "  and its status as a shell tells it" [ "$err" = "cgpropagate-repeat: $work/killed exited with status 137" ]
err=$("$repeat" 1 "$work/nonexistent" 2>&1); status=$?
check "a program that cannot run: exit 2" [ "$status" -eq 2 ]
check "  and why" [ "$err" = "cgpropagate-repeat: cannot run $work/nonexistent: no such file or directory" ]

# ended PID [TARGET]: sends SIGTERM to TARGET (PID itself by default) and
# returns PID's exit status, or 124 after it outlived the signal by 5 s.
ended() {
  kill -TERM "${2:-$1}"
  local i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$1" 2>/dev/null; then pkill -KILL -P "$1"; kill -KILL "$1"; wait "$1"; return 124; fi
  wait "$1"
}
# stopped DELAY COMMAND...: starts COMMAND, ends it DELAY s later.
stopped() {
  local delay=$1
  shift
  "$@" &
  local pid=$!
  sleep "$delay"
  ended "$pid"
}
start=$(ms)
stopped 0.5 "$repeat" 1000 /bin/true; status=$?
took=$(( $(ms) - start ))
check "SIGTERM while it waits: exit 0 (exit $status), at once ($took ms)" [ "$status" -eq 0 ] && [ "$took" -lt 5000 ]
rm -f "$work/slow"
stopped 0.3 "$repeat" 1000 "$work/slow-run"; status=$?
check "SIGTERM during a run: exit 0 (exit $status) once the run has finished" sh -c '[ "$1" -eq 0 ] && [ -s "$2" ]' sh "$status" "$work/slow"
if [ "$(id -u)" -eq 0 ] && unshare --pid --fork true 2>/dev/null; then
  start=$(ms)
  unshare --pid --fork "$repeat" 1000 /bin/true &
  outer=$!
  sleep 0.5
  # From outside, as a runtime stops a container.
  ended "$outer" "$(pgrep -P "$outer")"; status=$?
  took=$(( $(ms) - start ))
  check "as process 1 of a PID namespace, SIGTERM ends it: exit 0 (exit $status) in $took ms" [ "$status" -eq 0 ] && [ "$took" -lt 5000 ]
else
  echo "skipped: as process 1 of a PID namespace (needs root and unshare)"
fi
exit "$fail"
