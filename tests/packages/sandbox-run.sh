#!/usr/bin/env bash
# sandbox-run.sh BINARY [WRAPPER...]: runs BINARY (under WRAPPER, such as
# qemu-aarch64, when given) on a small tree at the fixed root, on a tmpfs
# over /sys/fs/cgroup in this private mount namespace (the caller starts it
# under unshare --mount --propagation private), and checks that every
# cgroup got the line and nothing else was written.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/private-mounts.sh
. "$here/../../scripts/private-mounts.sh"
privateMountsOrRefuse sandbox-run.sh
binary=$1
shift
mount -t tmpfs -o mode=755 tmpfs /sys/fs/cgroup
root=/sys/fs/cgroup/kubepods.slice
mkdir -p "$root/p.slice/c.scope"
echo "cpu io" >"$root/cgroup.controllers"
: >"$root/cgroup.subtree_control"
: >"$root/p.slice/cgroup.subtree_control"
: >"$root/p.slice/c.scope/cgroup.subtree_control"
err=$("$@" "$binary" 2>&1)
want="+cpu +io
$root/cgroup.subtree_control
$root/p.slice/cgroup.subtree_control"
[ "$err" = "$want" ] || { echo "the run said: $err" >&2; exit 1; }
[ "$(cat "$root/cgroup.subtree_control")" = "+cpu +io" ] && [ "$(cat "$root/p.slice/cgroup.subtree_control")" = "+cpu +io" ] &&
  [ ! -s "$root/p.slice/c.scope/cgroup.subtree_control" ] || { echo "the tree is not as the line leaves it" >&2; exit 1; }
