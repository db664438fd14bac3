#!/usr/bin/env bash
# refuse.sh SOURCE: runs each script that changes the system it runs on (the
# test guest's, and the benchmark's that mount over /sys/fs/cgroup) here, on
# the host, and checks that each refuses at once with its reason. They run as
# nobody, root only of a user namespace of their own: should a guard be
# missing, the kernel still refuses them every change outside it.
set -euo pipefail
source=$1
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (to run the scripts as nobody)"
[ ! -e /etc/cgpropagate-guest ] || skip "this is the test guest, where they run"
confine() { setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all unshare --user --map-root-user "$@"; }
confine true 2>/dev/null || skip "no user namespaces for nobody here"
guest="runs only in the test guest"
mounts="runs only in a private mount namespace of its own"
# script, its interpreter, the refusal, arguments (each harmless where the guard passes wrongly)
cases=(
  "tests/vm/guest-init|sh|$guest|"
  "tests/vm/containers|sh|$guest|"
  "tests/vm/containerd-import|sh|$guest|"
  "tests/vm/node-container|sh|$guest|"
  "tests/vm/package-install|sh|$guest|/nonexistent.deb"
  "tests/vm/systemd-boot|sh|$guest|ok"
  "tests/vm/systemd-report|sh|$guest|ok"
  "tests/vm/keep-boot|sh|$guest|plain"
  "tests/vm/keep-report|sh|$guest|plain"
  "tests/vm/kube-boot|sh|$guest|"
  "tests/vm/kube-report|sh|$guest|"
  "tests/vm/nodeos-boot|sh|$guest|rpm"
  "tests/vm/nodeos-report|sh|$guest|rpm"
  "tests/packages/sandbox-run.sh|bash|$mounts|/nonexistent"
  "bench/kernel-guest|sh|$guest|/nonexistent 1"
  "bench/kernel-tree|bash|$guest|/nonexistent/kubepods.slice 1"
  "bench/tmpfs-run|bash|$mounts|1 1 /nonexistent /nonexistent /nonexistent /nonexistent /nonexistent"
  "bench/startup-run|bash|$mounts|1 /nonexistent /nonexistent"
  "bench/keep-run|bash|$mounts|1 1 /nonexistent /nonexistent /nonexistent 1"
  "tests/keep/case.sh|bash|$mounts|idle /nonexistent"
)
fail=0
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
for c in "${cases[@]}"; do
  IFS='|' read -r script shell refusal args <<<"$c"
  status=0
  # shellcheck disable=SC2086  # the arguments are words
  (cd "$work" && confine "$shell" "$source/$script" $args) >"$work/out" 2>&1 </dev/null || status=$?
  if [ "$status" -eq 2 ] && [ "$(wc -l <"$work/out")" -eq 1 ] && grep -q "$refusal" "$work/out"; then
    echo "ok: $script refuses: $(cat "$work/out")"
  else
    echo "FAIL: $script, exit $status: $(cat "$work/out")"
    fail=1
  fi
done

# The mount guard alone, as root, started as bench/run starts the scripts:
# in this namespace and in a shared one refused, in a private one taken.
guarded='. "$1/scripts/private-mounts.sh" && privateMountsOrRefuse guard && echo taken'
for how in "" "unshare --mount --propagation shared" "unshare --mount --propagation private"; do
  want=refused
  [ "$how" != "unshare --mount --propagation private" ] || want=taken
  out=$($how bash -c "$guarded" sh "$source" 2>&1 || true)
  got=refused
  [ "$out" != taken ] || got=taken
  if [ "$got" = "$want" ]; then echo "ok: the mount guard in ${how:-this namespace}: $want"
  else echo "FAIL: the mount guard in ${how:-this namespace}: $out"; fail=1; fi
done
exit "$fail"
