#!/usr/bin/env bash
# platforms.sh SOURCE BUILD: an image for fewer platforms comes with a
# DaemonSet for those alone; a platform that cannot be built here stops the
# oci-image target with a message that says so, and writes no image.
set -euo pipefail
source=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "skipped: $*"; exit 77; }
# Its builds, as fast as the machine allows: ctest may run it alone.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
command -v umoci >/dev/null || skip "no umoci (apt-get install umoci)"
work=$build/oci-platforms
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
fail=0

cmake -S "$source" -B "$work/amd64" -DCGP_TESTS=OFF -DCGP_IMAGE=ON -DCGP_IMAGE_PLATFORMS=amd64 >/dev/null
cmake --build "$work/amd64" --target oci-image >"$work/amd64.log" 2>&1 || { cat "$work/amd64.log"; exit 1; }
python3 "$here/layers.py" "$work/amd64"/cgpropagate-*-oci.tar amd64 || fail=1
arches=$(python3 "$here/read.py" arches "$work/amd64/cgpropagate-daemonset.yaml")
if [ "$arches" = amd64 ]; then echo "ok: the amd64 image's DaemonSet selects amd64 nodes alone"
else echo "FAIL: the amd64 image's DaemonSet selects the architectures '$arches'"; fail=1; fi

# As where Debian's cross compiler is missing.
cmake -S "$source" -B "$work/nocross" -DCGP_TESTS=OFF -DCGP_IMAGE=ON -DCGP_CROSS_AARCH64=/nonexistent >/dev/null
if cmake --build "$work/nocross" --target oci-image >"$work/nocross.log" 2>&1; then
  echo "FAIL: oci-image built an image without the arm64 binary"; fail=1
elif ! grep -q "cannot build the binary for arm64.*-DCGP_IMAGE_PLATFORMS=amd64" "$work/nocross.log"; then
  echo "FAIL: oci-image failed without saying why:"; cat "$work/nocross.log"; fail=1
elif ls "$work/nocross"/cgpropagate-*-oci.tar >/dev/null 2>&1; then
  echo "FAIL: oci-image failed but left an image"; fail=1
else
  echo "ok: without the cross compiler oci-image stops and says how to go on"
fi
exit "$fail"
