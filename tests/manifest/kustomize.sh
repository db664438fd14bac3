#!/bin/sh
# kustomize.sh KUSTOMIZE-DIR DAEMONSET ALERTS: the kustomize base and its
# overlays rendered and checked (kustomize.mjs), with the kubectl on this
# machine, else the one of Debian's kubernetes-client unpacked into the
# build's cache: never one installed over the other.
set -eu
here=$(dirname "$0")
. "$here/../skip.sh"
needFile "$here/node_modules" "no validator: npm ci --prefix tests/manifest"
kubectl=$("$here/../deb-tool.sh" kubernetes-client usr/bin/kubectl) || skip "$kubectl"
# kustomize 4 (kubectl 1.21) is the first that takes the base's folders as resources.
minor=$("$kubectl" version --client 2>/dev/null | sed -n 's/.*Minor:"\([0-9]*\).*/\1/p; s/^Client Version: v1\.\([0-9]*\).*/\1/p' | head -n 1)
[ -n "$minor" ] && [ "$minor" -ge 21 ] || skip "$kubectl is kubectl 1.${minor:-?}: the base needs 1.21 or later (kustomize 4)"
exec node "$here/kustomize.mjs" "$kubectl" "$@"
