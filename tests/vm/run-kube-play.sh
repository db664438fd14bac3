#!/bin/sh
# run-kube-play.sh GUEST IMAGE DAEMONSET [SETTINGS]: the DaemonSet's pod
# template under podman kube play in a systemd boot of the guest (kube-boot);
# SETTINGS, words as "manyPods=10000", go to kube-report.
set -eu
here=$(dirname "$0")
. "$here/../skip.sh"
needFile "$2" "no OCI image (the oci-image target needs umoci)"
python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"
mkdir -p kube
cp "$2" kube/image.tar
python3 "$here/pod-from-daemonset.py" "$3" kube/pod.yaml
python3 "$here/npd-from-docs.py" "$here/../../docs/cluster.md" kube/npd.env
printf '%s\n' "${4:-}" >kube/settings
exec "$1" run --boot "$PWD/kube" image.tar pod.yaml npd.env settings kube-boot kube-report kubelet-tree.sh -- sh kube-boot
