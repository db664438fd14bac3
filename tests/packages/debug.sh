#!/usr/bin/env bash
# debug.sh SOURCE WORK: a build type with debug information (RelWithDebInfo)
# ships its binaries stripped and the debug information apart, as Debian's
# and RPM's tooling do: the .deb beside cgpropagate-dbgsym, each RPM beside
# its -debuginfo, the system extension image stripped. Each debug file is
# filed under its binary's build ID, which the stripped binary names; the
# packages pass lintian and rpmlint.
set -uo pipefail
source=$1 work=$2
. "$source/tests/skip.sh"
needCommand dpkg-deb
needCommand rpmbuild "apt-get install rpm"
needCommand mksquashfs "apt-get install squashfs-tools"
needCommand lintian
needCommand rpmlint
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
rm -rf "$work" && mkdir -p "$work/home"
trap 'rm -rf "$work"' EXIT
# rpmlint keeps an rpm database in $HOME (Debian's rpm: ~/.rpmdb): this one is the test's.
callerDb=$HOME/.rpmdb hadDb=$([ -e "$HOME/.rpmdb" ] && echo 1)
export HOME=$work/home
quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }; }
quiet cmake --preset deb -S "$source" -B "$work/deb" -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet cmake --build "$work/deb"
(cd "$work/deb" && quiet cpack -G DEB)
quiet cmake --preset packages -S "$source" -B "$work/packages" -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet cmake --build "$work/packages" --target rpm-amd64 sysext-amd64

buildId() { readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: *//p'; }
stripped() { ! readelf -S "$1" 2>/dev/null | grep -q -e ' \.debug_info ' -e ' \.symtab '; }
# apart BINARY DEBUG-ROOT WHAT: BINARY is stripped and names its debug file,
# which DEBUG-ROOT holds under BINARY's build ID, with the debug information.
apart() {
  local id
  id=$(buildId "$1")
  check "$3: its binary has no debug information" stripped "$1"
  check "$3: its binary names its debug file" sh -c 'readelf -p .gnu_debuglink "$1" | grep -q "$2"' sh "$1" "${id:2}.debug"
  check "$3: the debug file under its build ID ${id:0:8}..., with the debug information" \
    sh -c 'readelf -S "$1" 2>/dev/null | grep -q " \.debug_info "' sh "$2/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
}
mkdir "$work/x-deb" "$work/x-rpm"
deb=$(ls "$work/deb"/cgpropagate_*.deb) dbgsym=$(ls "$work/deb"/cgpropagate-dbgsym_*.deb)
dpkg-deb -x "$deb" "$work/x-deb" && dpkg-deb -x "$dbgsym" "$work/x-deb"
apart "$work/x-deb/usr/sbin/cgpropagate" "$work/x-deb" ".deb and -dbgsym"
apart "$work/x-deb/usr/sbin/cgpropagate-keep" "$work/x-deb" ".deb and -dbgsym, the keeper"
check ".deb and -dbgsym: lintian clean" sh -c 'lintian --fail-on error,warning "$@" 2>/dev/null' sh "$deb" "$dbgsym"
rpm=$(ls "$work/packages"/cgpropagate-*.x86_64.rpm | grep -v debuginfo) debuginfo=$(ls "$work/packages"/cgpropagate-debuginfo-*.x86_64.rpm)
for r in "$rpm" "$debuginfo"; do (cd "$work/x-rpm" && rpm2cpio "$r" | cpio -idm --quiet); done
apart "$work/x-rpm/usr/sbin/cgpropagate" "$work/x-rpm" "RPM and -debuginfo"
apart "$work/x-rpm/usr/sbin/cgpropagate-keep" "$work/x-rpm" "RPM and -debuginfo, the keeper"
check "RPM and -debuginfo: rpmlint with dist/rpmlint.toml: no finding" \
  sh -c 'rpmlint -c "$1" "$2" "$3" 2>&1 | grep -q " 0 errors, 0 warnings"' sh "$source/dist/rpmlint.toml" "$rpm" "$debuginfo"
unsquashfs -q -d "$work/x-raw" "$(ls "$work/packages"/cgpropagate-*-x86-64.raw)" usr/sbin >/dev/null
check "system extension image: its binary stripped" stripped "$work/x-raw/usr/sbin/cgpropagate"
check "system extension image: its keeper stripped" stripped "$work/x-raw/usr/sbin/cgpropagate-keep"
[ -n "$hadDb" ] || check "no rpm database left in the caller's home" [ ! -e "$callerDb" ]
exit "$fail"
