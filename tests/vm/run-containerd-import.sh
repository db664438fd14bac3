#!/bin/sh
# run-containerd-import.sh GUEST IMAGE DAEMONSET: the image imported into
# containerd in the guest, under the reference the DaemonSet names
# (containerd-import).
set -eu
. "$(dirname "$0")/../skip.sh"
needFile "$2" "no OCI image (the oci-image target needs umoci)"
cp "$2" containerd/image.tar
sed -n 's/^ *image: \(.*@sha256:[0-9a-f]*\)$/\1/p' "$3" >containerd/reference
exec "$1" run "$PWD/containerd" image.tar reference containerd-import -- sh containerd-import
