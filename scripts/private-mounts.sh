# Sourced by the scripts that mount a tmpfs over /sys/fs/cgroup.
# privateMountsOrRefuse NAME [STARTER]: exits 2 unless this process has a mount
# namespace of its own, not its parent's (unshare made it), in which no
# mount propagates: anywhere else the tmpfs would cover the host's cgroups.
privateMountsOrRefuse() {
  local self parent
  self=$(readlink /proc/self/ns/mnt 2>/dev/null) || self=
  parent=$(readlink "/proc/$PPID/ns/mnt" 2>/dev/null) || parent=
  if [ -z "$self" ] || [ -z "$parent" ] || [ "$self" = "$parent" ] || grep -q ' shared:' /proc/self/mountinfo; then
    echo "$1: runs only in a private mount namespace of its own, as ${2:-bench/run} starts it" \
      "(unshare --mount --propagation private): it mounts over /sys/fs/cgroup" >&2
    exit 2
  fi
}
