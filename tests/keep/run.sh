#!/usr/bin/env bash
# run.sh CASE KEEP: runs the keeper's host case CASE (tests/keep/case.sh) in
# a private mount namespace of its own, as root. A case that outlives its
# fence is ended and fails, saying so: no case waits for ctest's timeout.
set -uo pipefail
case=$1 keep=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/skip.sh
. "$here/../skip.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root (a mount namespace of its own)"
unshare --mount --propagation private true 2>/dev/null || skip "no mount namespaces here"
fence=${CGP_KEEP_CASE_SECONDS:-240}
timeout --kill-after=5 "$fence" unshare --mount --propagation private bash "$here/case.sh" "$case" "$keep"
status=$?
[ "$status" -ne 124 ] && [ "$status" -ne 137 ] || { echo "FAIL: case $case still running after $fence s"; exit 1; }
exit "$status"
