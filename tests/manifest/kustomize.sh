#!/bin/sh
# kustomize.sh KUSTOMIZE-DIR DAEMONSET ALERTS CLUSTER-DOC: the kustomize base and its
# overlays rendered and checked (kustomize.mjs), with the kubectl that
# tests/kubectl.sh finds.
set -eu
here=$(dirname "$0")
. "$here/../skip.sh"
needFile "$here/node_modules" "no validator: npm ci --prefix tests/manifest"
kubectl=$("$here/../kubectl.sh") || skip "$kubectl"
exec node "$here/kustomize.mjs" "$kubectl" "$@"
