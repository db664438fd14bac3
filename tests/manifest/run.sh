#!/bin/sh
# run.sh DAEMONSET [SCRIPT]: the DaemonSet against the Kubernetes API schema
# (check.mjs, or SCRIPT beside it), with the validator from npm.
set -eu
here=$(dirname "$0")
. "$here/../skip.sh"
needFile "$here/node_modules" "no validator: npm ci --prefix tests/manifest"
exec node "$here/${2:-check.mjs}" "$1"
