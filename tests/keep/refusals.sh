# shellcheck shell=bash
# The keeper's cases of levels the kernel refuses: said once, the rest kept, taken again.
# Sourced by case.sh, after lib.sh.

# A level whose write fails (/dev/full over its file: "no space left on
# device", as the kernel's EBUSY would) is said once; every other level is
# kept, the levels below it wait, and it is tried again on its next event.
refused() {
  wholeTree
  local refusedFile=$b/cgroup.subtree_control
  : >"$refusedFile"
  mount --bind /dev/full "$refusedFile"
  metricsFolder
  start --safety=2 --metrics="$textfile"
  waitLine "a refused level at the start" 1 \
    "cannot mend $b, which the kernel refuses \(the levels below it wait; every other is kept\): write $refusedFile: no space left on device(; hint: .*)?"
  level kubepods-burstable.slice/kubepods-burstable-pod2.slice
  check "  a pod elsewhere: mended" within "$deadline" sh -c '[ -z "$(grep -Lx -- "$1" "$2")" ]' sh "$(line)" \
    "$root/kubepods-burstable.slice/kubepods-burstable-pod2.slice/cgroup.subtree_control"
  level kubepods-besteffort.slice/kubepods-besteffort-pod3.slice
  sleep 2.5  # a safety look too
  check "  a pod below it waits: its file untouched" [ ! -s "$b/kubepods-besteffort-pod3.slice/cgroup.subtree_control" ]
  check "  said once, after its events and a safety look ($(grep -c 'cannot mend' "$work/log"))" \
    [ "$(grep -c 'cannot mend' "$work/log")" -eq 1 ]
  check "  still running" kill -0 "$kpid"
  # No event of its own: the next safety look tries it again.
  umount "$refusedFile"
  check "  once the kernel takes it, with no event: whole by the next safety look" within "$deadline" whole
  check "  and said: $(grep 'again' "$work/log")" within "$deadline" grep -qxE "${stamp}$b takes the line again, and the levels below it are mended" "$work/log"
  # What it mended was known to lack the line: no event was missed.
  waitLine "  its mend, told as the look that it took" 4 \
    "mended 2 levels lacking cpu io memory pids, after the safety look every 2 s, at which a refused level took the line"
  metricIs "  no missed event counted" cgpropagate_missed_events_total 0
  metricIs "  a mend counted" cgpropagate_mends_total 2
}

# A refused level whose process leaves is tried again on that event, with
# no safety look; a level that waits below it, losing the line again, is
# not said as refused; a refused level removed is forgotten, and one made
# again under its name is mended as any new one.
refusedGone() {
  wholeTree
  level kubepods-besteffort.slice/kubepods-besteffort-pod3.slice
  local refusedFile=$b/cgroup.subtree_control pod3=$b/kubepods-besteffort-pod3.slice
  : >"$refusedFile"
  mount --bind /dev/full "$refusedFile"
  metricsFolder
  start --safety=3600 --metrics="$textfile"
  waitLine "a refused level at the start" 1 "cannot mend $b, which the kernel refuses .*"
  metricIs "  counted" cgpropagate_levels_refused 1
  metricIs "  it and the pod below it lacking" cgpropagate_levels_lacking 2
  line >"$pod3/cgroup.subtree_control"
  : >"$pod3/cgroup.subtree_control"
  lineTold
  check "  a loss again at the level that waits: not said ($(logLines) lines)" [ "$(logLines)" -eq 1 ]
  umount "$refusedFile"
  # The kernel tells of a process that left in cgroup.events.
  printf 'populated 0\nfrozen 0\n' >"$b/cgroup.events"
  check "  its process gone (cgroup.events written): whole, with no safety look" within "$deadline" whole
  waitLine "  and said" 2 "$b takes the line again, and the levels below it are mended"
  metricIs "  none refused" cgpropagate_levels_refused 0
  lineTold
  local lines
  lines=$(logLines)
  local pod7=$root/kubepods-burstable.slice/kubepods-burstable-pod7.slice
  kill -STOP "$kpid"
  level kubepods-burstable.slice/kubepods-burstable-pod7.slice
  mount --bind /dev/full "$pod7/cgroup.subtree_control"
  kill -CONT "$kpid"
  waitLine "a new pod refused" $((lines + 1)) "cannot mend $pod7, which the kernel refuses .*"
  metricIs "  counted" cgpropagate_levels_refused 1
  umount "$pod7/cgroup.subtree_control"
  rm -rf "$pod7"
  metricIs "  removed: none refused" cgpropagate_levels_refused 0
  metricIs "  none lacking" cgpropagate_levels_lacking 0
  level kubepods-burstable.slice/kubepods-burstable-pod7.slice
  check "  made again under its name: mended" within "$deadline" whole
  waitLine "  as a new cgroup" $((lines + 2)) "mended 1 level lacking cpu io memory pids, after a new cgroup $pod7"
}
