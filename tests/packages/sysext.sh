#!/usr/bin/env bash
# sysext.sh SOURCE IMAGE ARCH STAGE BINARY KEEPER: the system extension image as an
# operator of an image-based node meets it, checked here: a second build
# gives the same bytes; only /usr, with the unit, its drop-ins, the man page
# and the extension-release file for ARCH; its binary for ARCH, and one that
# enables the line in a sandbox (arm64 under qemu-aarch64). The guest merges
# the amd64 image (vm.NodeOs).
set -uo pipefail
source=$1 image=$2 arch=$3 stage=$4 binary=$5 keeper=$6
# shellcheck source=tests/packages/common.sh
. "$source/tests/packages/common.sh"
needCommand unsquashfs "apt-get install squashfs-tools"
case $arch in amd64) sdArch=x86-64 ;; arm64) sdArch=arm64 ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(basename "$image" .raw)
version=${version#cgpropagate-} version=${version%-"$sdArch"}
again=$("$source/dist/sysext-image" "$work/again" "$stage" "$binary" "$keeper" "$arch" "$version")
check "a second build gives the same bytes ($(stat -c %s "$image") bytes)" cmp "$image" "$again"
# As the builders run it: SOURCE_DATE_EPOCH in the environment is the time.
epoch=$("$source/dist/source-commit" sysext.sh)
epoch=${epoch#* }
again=$(SOURCE_DATE_EPOCH=$epoch "$source/dist/sysext-image" "$work/epoch" "$stage" "$binary" "$keeper" "$arch" "$version")
check "with SOURCE_DATE_EPOCH set to the commit's time, the same bytes" cmp "$image" "$again"
one=$(SOURCE_DATE_EPOCH=86400 "$source/dist/sysext-image" "$work/other1" "$stage" "$binary" "$keeper" "$arch" "$version")
two=$(SOURCE_DATE_EPOCH=86400 "$source/dist/sysext-image" "$work/other2" "$stage" "$binary" "$keeper" "$arch" "$version")
check "with another SOURCE_DATE_EPOCH, two builds give the same bytes" cmp "$one" "$two"
check "with another SOURCE_DATE_EPOCH, that time" sh -c 'TZ=UTC unsquashfs -s "$1" | grep -q "time Fri Jan  2 00:00:00 1970"' sh "$one"
# Only /usr, and every folder of it as squashfs lists them.
want=$( { unitFiles; programFiles; printf '%s\n' /usr /usr/lib /usr/lib/extension-release.d \
  /usr/lib/extension-release.d/extension-release.cgpropagate /usr/lib/systemd /usr/lib/systemd/system \
  /usr/lib/systemd/system/cgpropagate-merged.service /usr/lib/systemd/system/multi-user.target.d \
  /usr/lib/systemd/system/multi-user.target.d/cgpropagate.conf /usr/sbin /usr/share \
  /usr/share/doc /usr/share/doc/cgpropagate /usr/share/doc/cgpropagate/README.md \
  /usr/share/doc/cgpropagate/changelog.gz /usr/share/doc/cgpropagate/copyright /usr/share/man /usr/share/man/man8; } |
  LC_ALL=C sort)
check "its files" [ "$(unsquashfs -d '' -l "$image" | grep '^/' | LC_ALL=C sort)" = "$want" ]
check "every file root's" sh -c '! unsquashfs -d "" -lls "$1" | grep "^[-dl]" | grep -v " root/root "' sh "$image"
unsquashfs -q -n -d "$work/root" "$image" >/dev/null
check "its extension-release: any OS, $sdArch, the manager reloaded" [ "$(cat "$work/root/usr/lib/extension-release.d/extension-release.cgpropagate")" = "ID=_any
ARCHITECTURE=$sdArch
EXTENSION_RELOAD_MANAGER=1" ]
check "its unit starts the binary it holds" grep -qx "ExecStart=/usr/sbin/cgpropagate" "$work/root/usr/lib/systemd/system/cgpropagate.service"
check "multi-user.target upholds the unit that starts it once" grep -qx "Upholds=cgpropagate-merged.service" "$work/root/usr/lib/systemd/system/multi-user.target.d/cgpropagate.conf"
check "the keeper's unit starts the keeper it holds" grep -qx "ExecStart=/usr/sbin/cgpropagate-keep --state=%t/cgpropagate-keep" "$work/root/usr/lib/systemd/system/cgpropagate-keep.service"
binaryChecks "$work/root/usr/sbin/cgpropagate" "$work/root/usr/sbin/cgpropagate-keep"
exit "$fail"
