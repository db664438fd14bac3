#!/bin/sh
# run-containers.sh GUEST IMAGE: the OCI image under podman and crun in the
# guest (containers).
set -eu
. "$(dirname "$0")/../skip.sh"
needFile "$2" "no OCI image (the oci-image target needs umoci)"
cp "$2" oci/image.tar
exec "$1" run "$PWD/oci" image.tar containers -- sh containers
