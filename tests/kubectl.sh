#!/bin/sh
# kubectl.sh: prints the path of a kubectl that renders the kustomize base
# (1.21 or later: kustomize 4 takes folders as resources): the one on the
# machine, else Debian's kubernetes-client unpacked by deb-tool.sh. Where
# there is none, prints why and exits 77, so that the caller skips.
set -eu
kubectl=$("$(dirname "$0")/deb-tool.sh" kubernetes-client usr/bin/kubectl) || { echo "$kubectl"; exit 77; }
minor=$("$kubectl" version --client 2>/dev/null | sed -n 's/.*Minor:"\([0-9]*\).*/\1/p; s/^Client Version: v1\.\([0-9]*\).*/\1/p' | head -n 1)
if [ -z "$minor" ] || [ "$minor" -lt 21 ]; then
  echo "$kubectl is kubectl 1.${minor:-?}: the base needs 1.21 or later (kustomize 4)"
  exit 77
fi
echo "$kubectl"
