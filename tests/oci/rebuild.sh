#!/usr/bin/env bash
# rebuild.sh SOURCE BUILD: builds the OCI image twice from the last commit of
# SOURCE, once from a clone and once from the tarball of BUILD's
# source-tarball target unpacked inside another git repository (whose commit
# must not be taken), and checks the two archives are the same bytes, and
# their bills of materials too; and
# that the tarball built again, with SOURCE_DATE_EPOCH set, is the same.
set -euo pipefail
source=$1 build=$2
skip() { echo "skipped: $*"; exit 77; }
# Its builds, as fast as the machine allows: ctest may run it alone.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
command -v umoci >/dev/null || skip "no umoci (apt-get install umoci)"
[ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source" && pwd -P)" ] ||
  skip "the source is not a git clone: nothing to compare its tarball with"
work=$build/oci-rebuild
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
git clone --quiet "$source" "$work/clone"
cmake --build "$build" --target source-tarball >/dev/null
# The tarball is git archive's of the commit: its times are the commit's,
# whatever SOURCE_DATE_EPOCH says, and a second one is the same bytes.
cp "$build"/cgpropagate-*.tar.gz "$work/first.tar.gz"
SOURCE_DATE_EPOCH=86400 cmake --build "$build" --target source-tarball >/dev/null
cmp "$work/first.tar.gz" "$build"/cgpropagate-*.tar.gz
echo "the source tarball built again, with SOURCE_DATE_EPOCH set: the same bytes"
git init --quiet "$work/other"
git -C "$work/other" -c user.name=other -c user.email=other@localhost commit --quiet --allow-empty -m other
mkdir "$work/other/tarball"
tar -xzf "$build"/cgpropagate-*.tar.gz -C "$work/other/tarball" --strip-components=1
image() {  # image DIR: configures and builds DIR's image, quietly unless it fails
  cmake -S "$1" -B "$1/build" -DCGP_TESTS=OFF -DCGP_IMAGE=ON >"$1.log" 2>&1 &&
    cmake --build "$1/build" --target oci-image >>"$1.log" 2>&1 || { cat "$1.log"; return 1; }
}
image "$work/clone" & clone=$!
image "$work/other/tarball" & tarball=$!
wait "$clone" && wait "$tarball"
for d in clone other/tarball; do
  echo "$d: $(cat "$work/$d/build"/cgpropagate-*-oci.tar.digest), $(stat -c %s "$work/$d/build"/cgpropagate-*-oci.tar) bytes"
done
cmp "$work/clone/build"/cgpropagate-*-oci.tar "$work/other/tarball/build"/cgpropagate-*-oci.tar
cmp "$work/clone/build"/cgpropagate-*-oci.tar.cdx.json "$work/other/tarball/build"/cgpropagate-*-oci.tar.cdx.json
echo "a clone and the tarball of $(git -C "$source" rev-parse --short HEAD) build the same image, and the same bill of materials"
