#!/bin/sh
# image.sh BUILD: makes the build's OCI image (the oci-image target).
set -eu
. "$(dirname "$0")/../skip.sh"
needCommand umoci
exec cmake --build "$1" --target oci-image
