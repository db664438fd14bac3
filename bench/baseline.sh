#!/bin/sh
# What a user might write instead of cgpropagate: find, sort and a loop.
set -e
root=/sys/fs/cgroup/kubepods.slice
line=""
for c in $(cat "$root/cgroup.controllers"); do line="$line${line:+ }+$c"; done
printf '%s\n' "$line" >&2
find "$root" -name '*.scope' -prune -o -name cgroup.subtree_control -type f -print | LC_ALL=C sort |
  while IFS= read -r f; do
    printf '%s\n' "$f" >&2
    printf '%s\n' "$line" >"$f"
  done
