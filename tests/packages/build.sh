#!/usr/bin/env bash
# build.sh BUILD [COPY-TO]: makes the build's RPMs and system extension
# images (the rpm and sysext targets); with COPY-TO, copies the amd64 RPM
# and both images there under names without the version, for the guest.
set -euo pipefail
. "$(dirname "$0")/../skip.sh"
needCommand rpmbuild "apt-get install rpm"
needCommand mksquashfs "apt-get install squashfs-tools"
cmake --build "$1" --target rpm sysext >/dev/null
if [ -n "${2:-}" ]; then
  mkdir -p "$2"
  cp "$1"/cgpropagate-[0-9]*.x86_64.rpm "$2/cgpropagate.rpm"
  cp "$1"/cgpropagate-*-x86-64.raw "$2/cgpropagate-x86-64.raw"
  cp "$1"/cgpropagate-*-arm64.raw "$2/cgpropagate-arm64.raw"
fi
