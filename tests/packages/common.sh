# Sourced by the package checks (rpm.sh, sysext.sh) after SOURCE and ARCH
# are set: what an architecture's package holds and how its binary runs.
# shellcheck source=tests/skip.sh
. "$source/tests/skip.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root for the sandboxed run"
# ELF e_machine, at byte 18: 62 (0x3e) is x86-64, 183 (0xb7) AArch64; the
# arm64 binary runs under qemu-aarch64 by name.
case $arch in
  amd64) machine=3e00 wrapper=() ;;
  arm64) machine=b700 wrapper=(qemu-aarch64); needCommand qemu-aarch64 "apt-get install qemu-user" ;;
esac
# binaryChecks BINARY KEEPER: both are for ARCH; the tool enables the line
# in a sandbox, the keeper runs and says its usage.
binaryChecks() {
  check "its binary is for $arch" [ "$(od -An -tx1 -j18 -N2 "$1" | tr -d ' ')" = "$machine" ]
  check "its binary enables the line in a sandbox" \
    unshare --mount --propagation private "$source/tests/packages/sandbox-run.sh" "$1" "${wrapper[@]}"
  check "its keeper is for $arch" [ "$(od -An -tx1 -j18 -N2 "$2" | tr -d ' ')" = "$machine" ]
  check "its keeper runs: $("${wrapper[@]}" "$2" --safety=0 2>&1)" \
    sh -c '"$@" --safety=0 2>&1 | grep -q "^usage: cgpropagate-keep "' sh "${wrapper[@]}" "$2"
}
# The units and drop-ins that every format installs, with their folders.
unitFiles() {
  local d
  echo /usr/lib/systemd/system/cgpropagate.service
  echo /usr/lib/systemd/system/cgpropagate-keep.service
  for d in cri-containerd-.scope.d crio-.scope.d docker-.scope.d kubepods-.slice.d kubepods.slice.d; do
    echo "/usr/lib/systemd/system/$d"
    echo "/usr/lib/systemd/system/$d/cgpropagate.conf"
  done
  echo /usr/lib/systemd/system/kubepods.slice.d/cgpropagate-keep.conf
}
# The binaries and man pages that every format installs.
programFiles() {
  printf '%s\n' /usr/sbin/cgpropagate /usr/sbin/cgpropagate-keep /usr/share/man/man8/cgpropagate.8.gz \
    /usr/share/man/man8/cgpropagate-keep.8.gz
}
