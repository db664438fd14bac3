#!/bin/sh
# output-whole.sh GUEST: the guest's output reaches the test whole: a line
# that holds bytes that are not UTF-8 (as a cgroup's name may), and the lines
# around it, byte for byte.
set -u
. "$(dirname "$0")/../skip.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf "printf 'before\\\\n\\\\377\\\\376 not UTF-8\\\\nafter\\\\n'\n" >"$work/bytes.sh"
printf 'before\n\377\376 not UTF-8\nafter\n' >"$work/want"
status=0
"$1" run "$work" bytes.sh -- sh bytes.sh >"$work/got" 2>/dev/null || status=$?
[ "$status" -ne 77 ] || skip "$(cat "$work/got")"
check "the guest's command ran (exit $status)" [ "$status" -eq 0 ]
check "its output, byte for byte: $(od -An -c "$work/got" | tr -s ' ' | head -c 200)" cmp -s "$work/got" "$work/want"
exit "$fail"
