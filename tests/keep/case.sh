#!/usr/bin/env bash
# case.sh CASE KEEP: one case of the keeper on a tmpfs tree at the tool's
# fixed root, in the private mount namespace that tests/keep/run.sh starts
# it in. Prints "ok: ..." and "FAIL: ..." lines; exits 1 on a failure, 77
# when it cannot run here.
set -uo pipefail
case=$1 keep=$2
# shellcheck source=tests/keep/lib.sh
. "$(dirname "$0")/lib.sh"

# Each concern's cases, a function each.
# shellcheck source=tests/keep/events.sh
. "$(dirname "$0")/events.sh"
# shellcheck source=tests/keep/refusals.sh
. "$(dirname "$0")/refusals.sh"
# shellcheck source=tests/keep/log.sh
. "$(dirname "$0")/log.sh"
# shellcheck source=tests/keep/signals.sh
. "$(dirname "$0")/signals.sh"
# shellcheck source=tests/keep/limits.sh
. "$(dirname "$0")/limits.sh"
# shellcheck source=tests/keep/metrics.sh
. "$(dirname "$0")/metrics.sh"
# shellcheck source=tests/keep/check.sh
. "$(dirname "$0")/check.sh"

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
