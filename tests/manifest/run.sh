#!/bin/sh
# run.sh DAEMONSET: the DaemonSet against the Kubernetes API schema
# (check.mjs), with the validator from npm.
set -eu
here=$(dirname "$0")
. "$here/../skip.sh"
needFile "$here/node_modules" "no validator: npm ci --prefix tests/manifest"
exec node "$here/check.mjs" "$1"
