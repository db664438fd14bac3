#!/bin/sh
# sbom.sh BUILD: the bill of materials of every artifact BUILD made (the
# image, the RPMs, the system extension images, the Debian package that
# cpack made for the guest), checked by sbom.mjs; the image's always.
set -eu
here=$(dirname "$0")
. "$here/../skip.sh"
needFile "$here/node_modules" "no validator: npm ci --prefix tests/manifest"
read -r revision _ <<EOT
$("$here/../../dist/source-commit" sbom.sh)
EOT
build=$1
set --
for f in "$build"/cgpropagate-*-oci.tar "$build"/cgpropagate-*.rpm "$build"/cgpropagate-*.raw "$build"/tests/vm/pkg/cgpropagate_*.deb; do
  [ ! -e "$f" ] || set -- "$@" "$f"
done
exec node "$here/sbom.mjs" "$revision" "$@"
