#!/bin/sh
# layers.sh ARCHIVE ARCHES: every layer a whole tar archive (layers.py).
set -eu
. "$(dirname "$0")/../skip.sh"
needFile "$1" "no image (the oci-image target needs umoci)"
exec python3 "$(dirname "$0")/layers.py" "$1" "$2"
