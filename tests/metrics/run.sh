#!/bin/sh
# run.sh ALERTS TESTS: the alert rules checked, then fired and not fired
# on the input series of TESTS (promtool test rules), with the promtool of
# Debian's prometheus package unpacked into the build's cache.
set -eu
here=$(dirname "$0")
. "$here/../skip.sh"
promtool=$("$here/../deb-tool.sh" prometheus usr/bin/promtool) || skip "$promtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tests name the rules file beside them.
cp "$1" "$work/alerts.yaml"
cp "$2" "$work/alerts_test.yaml"
cd "$work"
"$promtool" check rules alerts.yaml
"$promtool" test rules alerts_test.yaml
