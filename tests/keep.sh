#!/usr/bin/env bash
# keep.sh KEEP TOOL: cgpropagate-keep on a tmpfs tree at the tool's fixed
# root, each case in a private mount namespace of its own (keep-case.sh):
# what it mends, after which event and with what log line; that it is quiet
# otherwise; the safety look; the queue overflow, the inotify limits (set in a user
# namespace of the case's own), failures, arguments and signals.
set -uo pipefail
keep=$1 tool=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/skip.sh
. "$here/skip.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root (a mount namespace of its own)"
unshare --mount --propagation private true 2>/dev/null || skip "no mount namespaces here"

for args in "" "--safety=0 /bin/true" "--safety=86401 /bin/true" "--fallback=x /bin/true" "--other /bin/true" "/bin/true extra"; do
  # shellcheck disable=SC2086  # the arguments are words
  err=$("$keep" $args 2>&1 >/dev/null); status=$?
  check "arguments '$args': the usage line, exit 2" [ "$status" -eq 2 ] &&
    check "  one line" [ "$err" = "usage: cgpropagate-keep [--safety=SECONDS] [--fallback=SECONDS] PROGRAM (SECONDS from 1 to 86400)" ]
done

# inside CASE: runs keep-case.sh CASE in a private mount namespace; its
# lines are this test's.
inside() {
  local case=$1
  local out status=0
  out=$(unshare --mount --propagation private bash "$here/keep-case.sh" "$case" "$keep" "$tool" 2>&1) || status=$?
  echo "$out"
  case $status in
    0) ;;
    77) echo "skipped: case $case" ;;
    *) echo "FAIL: case $case, exit $status"; fail=1 ;;
  esac
  if grep -q '^FAIL' <<<"$out"; then fail=1; fi
  if grep -q '^skipped' <<<"$out"; then skipped=1; fi
}
skipped=0
inside events
inside safety
inside failures
inside overflow
inside limits
inside pid1
[ "$fail" -ne 0 ] || [ "$skipped" -eq 0 ] || exit 77
exit "$fail"
