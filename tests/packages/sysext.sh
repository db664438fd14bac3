#!/usr/bin/env bash
# sysext.sh SOURCE IMAGE ARCH STAGE BINARY: the system extension image as an
# operator of an image-based node meets it, checked here: a second build
# gives the same bytes; only /usr, with the unit, its drop-ins, the man page
# and the extension-release file for ARCH; its binary for ARCH, and one that
# enables the line in a sandbox (arm64 under qemu-aarch64). The guest merges
# the amd64 image (vm.NodeOs).
set -uo pipefail
source=$1 image=$2 arch=$3 stage=$4 binary=$5
# shellcheck source=tests/skip.sh
. "$source/tests/skip.sh"
needCommand unsquashfs "apt-get install squashfs-tools"
[ "$(id -u)" -eq 0 ] || skip "needs root for the sandboxed run"
case $arch in
  amd64) machine=3e00 sdArch=x86-64 wrapper=() ;;
  arm64) machine=b700 sdArch=arm64 wrapper=(qemu-aarch64); needCommand qemu-aarch64 "apt-get install qemu-user" ;;
esac
fail=0
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(basename "$image" .raw)
version=${version#cgpropagate-} version=${version%-"$sdArch"}
again=$("$source/dist/sysext-image" "$work/again" "$stage" "$binary" "$arch" "$version")
check "a second build gives the same bytes ($(stat -c %s "$image") bytes)" cmp "$image" "$again"
want="/usr
/usr/lib
/usr/lib/extension-release.d
/usr/lib/extension-release.d/extension-release.cgpropagate
/usr/lib/systemd
/usr/lib/systemd/system
/usr/lib/systemd/system/cgpropagate-merged.service
/usr/lib/systemd/system/cgpropagate.service
/usr/lib/systemd/system/cgpropagate@.service
/usr/lib/systemd/system/cri-containerd-.scope.d
/usr/lib/systemd/system/cri-containerd-.scope.d/cgpropagate.conf
/usr/lib/systemd/system/crio-.scope.d
/usr/lib/systemd/system/crio-.scope.d/cgpropagate.conf
/usr/lib/systemd/system/docker-.scope.d
/usr/lib/systemd/system/docker-.scope.d/cgpropagate.conf
/usr/lib/systemd/system/kubepods-.slice.d
/usr/lib/systemd/system/kubepods-.slice.d/cgpropagate.conf
/usr/lib/systemd/system/kubepods.slice.d
/usr/lib/systemd/system/kubepods.slice.d/cgpropagate.conf
/usr/lib/systemd/system/multi-user.target.d
/usr/lib/systemd/system/multi-user.target.d/cgpropagate.conf
/usr/sbin
/usr/sbin/cgpropagate
/usr/share
/usr/share/doc
/usr/share/doc/cgpropagate
/usr/share/doc/cgpropagate/README.md
/usr/share/doc/cgpropagate/changelog.gz
/usr/share/doc/cgpropagate/copyright
/usr/share/man
/usr/share/man/man8
/usr/share/man/man8/cgpropagate.8.gz"
check "its files" [ "$(unsquashfs -d '' -l "$image" | grep '^/' | LC_ALL=C sort)" = "$want" ]
check "every file root's" sh -c '! unsquashfs -d "" -lls "$1" | grep "^[-dl]" | grep -v " root/root "' sh "$image"
unsquashfs -q -n -d "$work/root" "$image" >/dev/null
check "its extension-release: any OS, $sdArch, the manager reloaded" [ "$(cat "$work/root/usr/lib/extension-release.d/extension-release.cgpropagate")" = "ID=_any
ARCHITECTURE=$sdArch
EXTENSION_RELOAD_MANAGER=1" ]
check "its unit starts the binary it holds" grep -qx "ExecStart=/usr/sbin/cgpropagate" "$work/root/usr/lib/systemd/system/cgpropagate.service"
check "multi-user.target upholds the unit that starts it once" grep -qx "Upholds=cgpropagate-merged.service" "$work/root/usr/lib/systemd/system/multi-user.target.d/cgpropagate.conf"
# ELF e_machine, at byte 18: 62 (0x3e) is x86-64, 183 (0xb7) AArch64.
check "its binary is for $arch" [ "$(od -An -tx1 -j18 -N2 "$work/root/usr/sbin/cgpropagate" | tr -d ' ')" = "$machine" ]
check "its binary enables the line in a sandbox" \
  unshare --mount --propagation private "$source/tests/packages/sandbox-run.sh" "$work/root/usr/sbin/cgpropagate" "${wrapper[@]}"
exit "$fail"
