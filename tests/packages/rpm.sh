#!/usr/bin/env bash
# rpm.sh SOURCE RPM ARCH STAGE BINARY KEEPER: the RPM as an operator of a RHEL-family
# node meets it, checked here with Debian's rpm: a second build gives the
# same bytes; rpmlint with the project's configuration; its files, and its
# binary for its architecture; installed into a scratch root (never this
# machine's own root or rpm database), verified, the installed binary run in
# a sandbox (arm64 under qemu-aarch64), and erased to nothing.
set -uo pipefail
source=$1 rpm=$2 arch=$3 stage=$4 binary=$5 keeper=$6
# shellcheck source=tests/packages/common.sh
. "$source/tests/packages/common.sh"
needCommand rpm "apt-get install rpm"
needCommand rpmlint "apt-get install rpmlint"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# rpm and rpmlint keep a database in $HOME unless told otherwise: theirs is here.
export HOME=$work/home
mkdir -p "$HOME"

# Queries of the package files, against a database of this test's own.
rpmq() { rpm --dbpath "$work/db" "$@"; }
version=$(rpmq -qp --qf '%{VERSION}' "$rpm")
mkdir "$work/caller"
again=$(HOME=$work/caller "$source/dist/rpm-package" "$work/again" "$stage" "$binary" "$keeper" "$arch" "$version")
check "a second build gives the same bytes ($(stat -c %s "$rpm") bytes)" cmp "$rpm" "$again"
check "the build leaves nothing in its caller's home" [ -z "$(ls -A "$work/caller")" ]
# As the builders run it: SOURCE_DATE_EPOCH in the environment is the time.
one=$(SOURCE_DATE_EPOCH=86400 "$source/dist/rpm-package" "$work/epoch1" "$stage" "$binary" "$keeper" "$arch" "$version")
two=$(SOURCE_DATE_EPOCH=86400 "$source/dist/rpm-package" "$work/epoch2" "$stage" "$binary" "$keeper" "$arch" "$version")
check "with SOURCE_DATE_EPOCH set, two builds give the same bytes" cmp "$one" "$two"
check "with SOURCE_DATE_EPOCH set, that time" [ "$(rpmq -qp --qf '%{BUILDTIME}' "$one")" = 86400 ]
check "rpmlint with dist/rpmlint.toml: no finding" sh -c 'out=$(rpmlint -c "$1" "$2" 2>&1); echo "$out" | grep -q " 0 errors, 0 warnings" || { echo "$out"; exit 1; }' \
  sh "$source/dist/rpmlint.toml" "$rpm"
want=$( { unitFiles; programFiles; printf '%s\n' /usr/share/doc/cgpropagate /usr/share/doc/cgpropagate/README.md \
  /usr/share/doc/cgpropagate/changelog.gz /usr/share/licenses/cgpropagate /usr/share/licenses/cgpropagate/LICENSE; } |
  LC_ALL=C sort)
check "its files" [ "$(rpmq -qpl "$rpm" | LC_ALL=C sort)" = "$want" ]
check "its description is the one every format shares" [ "$(rpmq -qp --qf '%{DESCRIPTION}' "$rpm")" = "$(cat "$source/dist/description")" ]
check "its architecture is $arch's" [ "$(rpmq -qp --qf '%{ARCH}' "$rpm")" = "$(case $arch in amd64) echo x86_64 ;; arm64) echo aarch64 ;; esac)" ]
mkdir "$work/unpacked"
check "its unit starts the binary it installs" sh -c 'rpm2cpio "$1" | (cd "$2" && cpio -idm --quiet) && grep -qx "ExecStart=/usr/sbin/cgpropagate" "$2/usr/lib/systemd/system/cgpropagate.service"' \
  sh "$rpm" "$work/unpacked"

# Debian's rpm says on each install that Debian prefers alien.
rpmRoot() { rpm --root "$scratch" --dbpath /var/lib/rpm "$@" 2> >(grep -v -e 'use Alien instead' -e 'you know what you are doing' >&2); }
scratch=$work/root
mkdir -p "$scratch"
rpm --root "$scratch" --dbpath /var/lib/rpm --initdb
check "installs into a scratch root" rpmRoot -i --nodeps --noscripts --ignorearch "$rpm"
check "rpm -V: every file as packaged" rpm --root "$scratch" --dbpath /var/lib/rpm -V --nodeps cgpropagate
binaryChecks "$scratch/usr/sbin/cgpropagate" "$scratch/usr/sbin/cgpropagate-keep"
check "erased" rpmRoot -e --nodeps --noscripts cgpropagate
# The folders above the package's own (/usr, which no package owns here) stay.
left=$(cd "$scratch" && find . -mindepth 1 ! -type d ! -path "./var/lib/rpm/*" | sort)
check "nothing is left but the database${left:+: $left}" [ -z "$left" ]
exit "$fail"
