#!/bin/sh
# run-kube-play.sh GUEST IMAGE DAEMONSET: the DaemonSet's pod template under
# podman kube play in a systemd boot of the guest (kube-boot).
set -eu
here=$(dirname "$0")
. "$here/../skip.sh"
needFile "$2" "no OCI image (the oci-image target needs umoci)"
python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"
cp "$2" kube/image.tar
python3 "$here/pod-from-daemonset.py" "$3" kube/pod.yaml
exec "$1" run --boot "$PWD/kube" image.tar pod.yaml kube-boot kube-report kubelet-tree.sh -- sh kube-boot
