#!/bin/sh
# reproducible.sh OCI-IMAGE-SCRIPT VERSION TOOL:KEEP:ARCH...: two builds
# of the image give the same archive, with SOURCE_DATE_EPOCH unset and set
# (its time then in every entry), its bill of materials the same bytes
# with it set, and it holds little but the binaries (no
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
# Its bill of materials too, built twice as the builders run it.
programs=
for binaries in "$@"; do binaries=${binaries%:*}; programs="$programs ${binaries%:*} ${binaries#*:}"; done
mkdir -p e f && cp c.tar e/i.tar && cp c.tar f/i.tar
# shellcheck disable=SC2086  # the programs' paths, one per word
for d in e f; do SOURCE_DATE_EPOCH=86400 "$(dirname "$tool")/sbom" "$d/i.tar" "$version" x $programs; done
cmp e/i.tar.cdx.json f/i.tar.cdx.json
grep -q '"timestamp": "1970-01-02T00:00:00Z"' e/i.tar.cdx.json || { echo "its bill: not SOURCE_DATE_EPOCH's time" >&2; exit 1; }
tar -tvf c.tar --full-time | grep -q ' 1970-01-02 00:00:00 ' || { echo "c.tar: not SOURCE_DATE_EPOCH's time" >&2; exit 1; }
ls -l a.tar
total=0
for binaries in "$@"; do
  binaries=${binaries%:*}
  for f in "${binaries%:*}" "${binaries#*:}"; do total=$((total + $(stat -c %s "$f"))); done
done
[ "$(stat -c %s a.tar)" -le $((total + 8192)) ]
