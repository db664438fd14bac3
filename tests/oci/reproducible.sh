#!/bin/sh
# reproducible.sh OCI-IMAGE-SCRIPT VERSION TOOL:KEEP:ARCH...: two builds
# of the image give the same archive, and it holds little but the binaries
# (no more than 8 KiB beside them).
set -eu
. "$(dirname "$0")/../skip.sh"
needCommand umoci
tool=$1 version=$2
shift 2
"$tool" a.tar "$version" x "$@"
"$tool" b.tar "$version" x "$@"
cmp a.tar b.tar
ls -l a.tar
total=0
for binaries in "$@"; do
  binaries=${binaries%:*}
  for f in "${binaries%:*}" "${binaries#*:}"; do total=$((total + $(stat -c %s "$f"))); done
done
[ "$(stat -c %s a.tar)" -le $((total + 8192)) ]
