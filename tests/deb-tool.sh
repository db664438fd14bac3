#!/bin/sh
# deb-tool.sh PACKAGE PROGRAM: prints the path of PROGRAM (as the package
# holds it, usr/bin/...) from Debian's PACKAGE: the one on PATH, else the
# package unpacked once into $CGP_DEB_CACHE (apt-get download). Nothing is
# installed and no service started on this machine. Where it cannot, prints
# why and exits 77, so that the caller skips with that reason.
set -eu
package=$1 program=$2
if found=$(command -v "$(basename "$program")"); then
  echo "$found"
  exit 0
fi
cache=${CGP_DEB_CACHE:?CGP_DEB_CACHE names no folder}/$package
mkdir -p "$cache"
# Cases run side by side: one unpacks, the others wait for it.
exec 9>"$cache.lock"
flock 9
if [ ! -x "$cache/$program" ]; then
  rm -f "$cache"/*.deb
  if ! got=$(cd "$cache" && apt-get download "$package" 2>&1) || ! ls "$cache"/*.deb >/dev/null 2>&1; then
    echo "no $(basename "$program"), and apt-get download $package failed: $(echo "$got" | tail -n 1)"
    exit 77
  fi
  dpkg-deb -x "$cache"/*.deb "$cache"
fi
echo "$cache/$program"
