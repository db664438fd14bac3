#!/bin/sh
# reproducible.sh OCI-IMAGE-SCRIPT VERSION TOOL:KEEP:ARCH...: two builds
# of the image give the same archive, with SOURCE_DATE_EPOCH unset and set
# (its time then in every entry), and it holds little but the binaries (no
# more than 8 KiB beside them).
set -eu
. "$(dirname "$0")/../skip.sh"
needCommand umoci
tool=$1 version=$2
shift 2
"$tool" a.tar "$version" x "$@"
"$tool" b.tar "$version" x "$@"
cmp a.tar b.tar
# As the builders run it: SOURCE_DATE_EPOCH in the environment is every time.
SOURCE_DATE_EPOCH=86400 "$tool" c.tar "$version" x "$@"
SOURCE_DATE_EPOCH=86400 "$tool" d.tar "$version" x "$@"
cmp c.tar d.tar
tar -tvf c.tar --full-time | grep -q ' 1970-01-02 00:00:00 ' || { echo "c.tar: not SOURCE_DATE_EPOCH's time" >&2; exit 1; }
ls -l a.tar
total=0
for binaries in "$@"; do
  binaries=${binaries%:*}
  for f in "${binaries%:*}" "${binaries#*:}"; do total=$((total + $(stat -c %s "$f"))); done
done
[ "$(stat -c %s a.tar)" -le $((total + 8192)) ]
