#!/bin/sh
# landed-package.sh SOURCE COMMIT OUT: builds the Debian package as it
# landed at COMMIT (the last before the keeper's service) from SOURCE's
# history, for the upgrade test, into OUT. Skipped where the clone lacks it.
set -eu
source=$1 commit=$2 out=$3
. "$source/tests/skip.sh"
git -C "$source" cat-file -e "$commit^{commit}" 2>/dev/null || skip "the clone holds no commit $commit (a shallow clone)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$source" archive "$commit" | tar -x -C "$work"
cmake -S "$work" -B "$work/build" -DCMAKE_INSTALL_PREFIX=/usr -DCGP_SYSTEMD_UNIT_DIR=/lib/systemd/system >/dev/null
cmake --build "$work/build" >/dev/null
(cd "$work/build" && cpack -G DEB >/dev/null)
cp "$work"/build/cgpropagate_*.deb "$out"
