#!/usr/bin/env bash
# fresh-root.sh SOURCE CACHE: every row of the README's Install table built
# as a packager would, in a fresh Debian 12 root that holds only the lists
# the row names (mmdebstrap --variant=apt, the machine's own apt sources;
# each set of lists one root, cached in CACHE under a name taken from the
# lists), from a clone of SOURCE's last commit, with SOURCE_DATE_EPOCH set
# as the builders set it. Each root's builds run in a private mount
# namespace, on an overlay whose changes go with it: the cached root, and
# the machine, keep nothing of them.
set -euo pipefail
source=$(cd "$1" && pwd) cache=$2
. "$source/tests/skip.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root (mmdebstrap, a mount namespace, chroot)"
needCommand mmdebstrap "apt-get install mmdebstrap"
needCommand git
[ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source" && pwd -P)" ] ||
  skip "the source is not a git clone: nothing to clone into the root"
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
rows=$(python3 "$source/tests/docs/install-lines.py" "$source")
sources=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null || cat /etc/apt/sources.list)
epoch=$(git -C "$source" log -1 --format=%ct)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# root LISTS...: sets dir to the cached root that holds exactly the
# packages of LISTS, made first where it is not.
root() {
  local packages key
  packages=$(cd "$source" && cat "$@" | tr -s ' \n' ' ' | sed 's/ $//')
  key=$( { echo bookworm; echo "$packages"; echo "$sources"; } | sha256sum | cut -c1-12)
  dir=$cache/root-$key
  (
    flock 9
    if [ ! -d "$dir" ]; then
      rm -rf "$dir.new"
      echo "making a root of $* ($packages)"
      mmdebstrap --quiet --variant=apt --include="${packages// /,}" bookworm "$dir.new" - <<<"$sources"
      mv "$dir.new" "$dir"
    fi
  ) 9>"$dir.lock" >&2
  touch "$dir.used"
}

# build ROOT ROWS: each row's command, in a clone at /src of ROOT's overlay.
build() {
  local root=$1 rows=$2 top=$work/$RANDOM$RANDOM
  mkdir -p "$top"
  unshare --mount --propagation private bash -euo pipefail -c '
    root=$1 top=$2 source=$3 epoch=$4 rows=$5
    mount -t tmpfs tmpfs "$top"
    mkdir "$top/upper" "$top/work" "$top/merged"
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$top/upper,workdir=$top/work" "$top/merged"
    mount -t proc proc "$top/merged/proc"
    mount --rbind /dev "$top/merged/dev"
    git clone --quiet --no-hardlinks "$source" "$top/merged/src"
    status=0
    while IFS=$'"'\t'"' read -r lists command made; do
      start=$SECONDS
      if chroot "$top/merged" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
           SOURCE_DATE_EPOCH="$epoch" CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" \
           sh -c "cd /src && $command" >"$top/log" 2>&1 && [ -f "$top/merged/src/$made" ]; then
        echo "ok: $command makes $made ($((SECONDS - start)) s; $lists)"
      else
        echo "FAIL: $command, in a root of $lists alone (the last lines of its output):"
        tail -n 15 "$top/log"
        [ -f "$top/merged/src/$made" ] || echo "(it made no $made)"
        status=1
      fi
    done <<<"$rows"
    exit "$status"
  ' sh "$root" "$top" "$source" "$epoch" "$rows"
}

# One root for each set of lists, made and built in side by side.
pids=() logs=()
while read -r lists; do
  log=$work/${#logs[@]}.log
  (
    # shellcheck disable=SC2086  # one list per word
    root $lists
    build "$dir" "$(awk -F '\t' -v l="$lists" '$1 == l' <<<"$rows")"
  ) >"$log" 2>&1 &
  pids+=($!) logs+=("$log")
done < <(cut -f1 <<<"$rows" | awk '!seen[$0]++')
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "${logs[$i]}"
done
# Roots of lists as they no longer stand are of no more use.
for dir in "$cache"/root-*; do
  case $dir in *.lock | *.used) continue ;; esac
  [ -e "$dir.used" ] || rm -rf "$dir" "$dir.lock" "$dir.new"
done
rm -f "$cache"/root-*.used
exit "$status"
