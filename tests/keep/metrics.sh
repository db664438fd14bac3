# shellcheck shell=bash
# The keeper's cases of the metrics file, as node-exporter reads it.
# Sourced by case.sh, after lib.sh.

# A metrics folder it cannot write: said once while that lasts, the line
# kept all the same, and the file written once the folder is there.
metricsUnwritable() {
  wholeTree
  start --safety=1 --metrics="$textfile"
  waitLine "no metrics folder" 1 "cannot write the metrics: .*$textfile.*: no such file or directory"
  mended "  the line kept all the same" "mended 1 level lacking pids, after $b/cgroup.subtree_control written" \
    eval "printf '+cpu +io +memory\n' >$b/cgroup.subtree_control"
  sleep 2.5
  check "  two looks on, said once ($(grep -c 'cannot write the metrics' "$work/log"))" [ "$(grep -c 'cannot write the metrics' "$work/log")" -eq 1 ]
  mkdir "$textfile"
  check "  the folder made: the file written at the next look" within "$deadline" grep -qs '^cgpropagate_watching 1$' "$textfile/cgpropagate.prom"
}

# Every fact the metrics give, as node-exporter serves them: the start, a
# mend, a refused level and its recovery, a missed event.
metrics() {
  withExporter
  wholeTree
  : >"$root/kubepods-burstable.slice/cgroup.subtree_control"  # lacking at the start
  # Refused; below the mount, the line, which the level holds once it is unmounted.
  mount --bind /dev/full "$b/cgroup.subtree_control"
  local now
  now=$(date +%s)
  start --safety=2 --metrics="$textfile"
  metricIs "the start" cgpropagate_mends_total 1
  metricIs "  one level written" cgpropagate_levels_written_total 1
  metricIs "  one refused" cgpropagate_levels_refused 1
  metricIs "  one refusal" cgpropagate_refusals_total 1
  metricIs "  one level lacking" cgpropagate_levels_lacking 1
  metricIs "  watching" cgpropagate_watching 1
  metricIs "  every level watched" cgpropagate_watched_cgroups $(( $(levels) + 1 ))
  metricIs "  no event missed" cgpropagate_missed_events_total 0
  metricIs "  no overflow" cgpropagate_queue_overflows_total 0
  metricIs "  no latency for the start's mend" cgpropagate_mend_latency_seconds_count 0
  local started
  started=$(metric cgpropagate_start_time_seconds)
  check "  its start time ($started, now $now)" [ $(( started - now )) -ge -1 -a $(( started - now )) -le 60 ]
  check "  the last mend's time" [ "$(metric cgpropagate_last_mend_timestamp_seconds)" -ge "$started" ]
  metricIs "  the file read whole" node_textfile_scrape_error 0
  local version
  version=$(sed -n 's/^project(cgpropagate VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
  # The commit its build was made from (a commit since, not yet built, is not the binary's).
  local commit
  commit=$(sed -n 's/^#define CGP_COMMIT "\(.*\)"$/\1/p' "$(dirname "$keep")/generated/build_commit.h" 2>/dev/null)
  [ -n "$commit" ] || commit=$("$here/../../dist/source-commit" metrics.sh 2>/dev/null | cut -d' ' -f1)
  metricIs "  its version and commit ($version, $commit)" "cgpropagate_build_info{commit=\"$commit\",version=\"$version\"}" 1
  if [ "$(git -C "$here/../.." rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$here/../.." && pwd -P)" ]; then
    check "  a commit, in a clone ($commit)" eval '[[ $commit =~ ^[0-9a-f]{40}$ ]]'
  fi
  printf '+io +memory +pids\n' >"$root/kubepods-burstable.slice/cgroup.subtree_control"
  metricIs "a loss, on its event" cgpropagate_mends_total 2
  metricIs "  a second level written" cgpropagate_levels_written_total 2
  metricIs "  its latency" cgpropagate_mend_latency_seconds_count 1
  metricIs "  in a bucket" 'cgpropagate_mend_latency_seconds_bucket{le="+Inf"}' 1
  umount "$b/cgroup.subtree_control"
  line >"$b/cgroup.subtree_control"
  metricIs "the refused level takes the line again" cgpropagate_levels_refused 0
  metricIs "  refused once in all" cgpropagate_refusals_total 1
  metricIs "  no level lacking after the next look" cgpropagate_levels_lacking 0
  metricIs "  no mend of its own" cgpropagate_mends_total 2
  unseenLoss "$root/kubepods-burstable.slice/cgroup.subtree_control"
  metricIs "a loss no event told" cgpropagate_missed_events_total 1
  metricIs "  mended" cgpropagate_mends_total 3
  local promtool
  promtool=$("$here/../deb-tool.sh" prometheus usr/bin/promtool) || skip "$promtool"
  check "promtool check metrics: $("$promtool" check metrics <"$textfile/cgpropagate.prom" 2>&1 | tr '\n' ' ')" \
    sh -c '"$1" check metrics <"$2"' sh "$promtool" "$textfile/cgpropagate.prom"
  # Stopped as asked (an uninstall, a rollout): no heartbeat left to go stale.
  local status
  ended; status=$?
  check "SIGTERM: exit 0 ($status), its metrics file taken away" eval '[ "$status" -eq 0 ] && [ ! -e "$textfile/cgpropagate.prom" ]'
  noKeeperSeries() { ! scrape | grep -q '^cgpropagate_'; }
  check "  node-exporter serves none of its series ($(scrape | grep -c '^cgpropagate_'))" within "$deadline" noKeeperSeries
}

# The file is written when a value changes, and at each safety look only.
metricsIdle() {
  wholeTree
  mkdir "$textfile"
  start --safety=3600 --metrics="$textfile"
  started
  within "$deadline" metricsFile >/dev/null
  local first
  first=$(metricsFile)
  sleep 2
  check "two idle seconds: not written" [ "$(metricsFile)" = "$first" ]
  printf '+io +memory +pids\n' >"$b/cgroup.subtree_control"
  metricIs "a mend" cgpropagate_mends_total 1
  check "  written" [ "$(metricsFile)" != "$first" ]
  lineTold
  first=$(metricsFile)
  sleep 2
  check "  then two idle seconds: not written" [ "$(metricsFile)" = "$first" ]
}

# The log as JSON: one object per line (checked as every CASEJson's is),
# each with the fields of its kind, a pod of any name in its line.
# The counts between looks (no safety look comes): each step of a refusal,
# the levels that wait below it, a removal and the recovery, each time the
# levels lacking as many as --walk reads, and its state saying what --walk says.
checkLacking() { local out; out=$("$keep" --walk); case $out in *" levels lack"*) echo "${out%% of *}" ;; *) echo 0 ;; esac; }
stateSays() { "$keep" --check --state="$work/state"; echo "status $?"; }
walkSays() { "$keep" --walk; echo "status $?"; }
lackingAsChecked() { [ "$(metric cgpropagate_levels_lacking)" = "$1" ] && [ "$(checkLacking)" = "$1" ] && [ "$(stateSays)" = "$(walkSays)" ]; }
# lackingIs WHAT LACKING REFUSED: waits for both counts to be LACKING, then
# checks them, the levels refused, and the state's line and status.
lackingIs() {
  within "$deadline" lackingAsChecked "$2"
  local lacking checked refused
  lacking=$(metric cgpropagate_levels_lacking) checked=$(checkLacking) refused=$(metric cgpropagate_levels_refused)
  check "$1: levels lacking $lacking, --walk $checked, refused $refused" \
    [ "$lacking" = "$2" -a "$checked" = "$2" -a "$refused" = "$3" ]
  check "  --check from its state as --walk: $(stateSays | tr '\n' ' ')" [ "$(stateSays)" = "$(walkSays)" ]
}
metricsBetweenLooks() {
  wholeTree
  mkdir "$textfile" "$work/state"
  mount --bind /dev/full "$b/cgroup.subtree_control"
  start --safety=3600 --metrics="$textfile" --state="$work/state"
  started
  lackingIs "a refused QoS slice" 1 1
  level kubepods-besteffort.slice/kubepods-besteffort-pod2.slice kubepods-besteffort.slice/kubepods-besteffort-pod3.slice \
    kubepods-besteffort.slice/kubepods-besteffort-pod4.slice
  lackingIs "  three pods waiting below it" 4 1
  rm -r "$b/kubepods-besteffort-pod4.slice"
  lackingIs "  one of them removed" 3 1
  umount "$b/cgroup.subtree_control"
  : >"$b/cgroup.subtree_control"
  lackingIs "  the kernel takes it: whole" 0 0
  printf '+cpu\n' >"$root/kubepods-burstable.slice/cgroup.subtree_control"
  lackingIs "a loss, mended on its event" 0 0
}

# What another user puts into a metrics folder of theirs, at the old fixed
# name of the temporary or at the file's own: nothing blocks the keeper,
# nothing is written through, and what it publishes is its own (root's,
# mode 644, one link), under a umask of 077. The folder is said once.
asNobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
published() {
  [ "$(stat -c '%F %U %a %h' "$textfile/cgpropagate.prom" 2>/dev/null)" = "regular file root 644 1" ] &&
    grep -q '^cgpropagate_watching 1$' "$textfile/cgpropagate.prom"
}
metricsPlanted() {
  wholeTree
  chmod 755 "$work"
  mkdir "$textfile"
  chown nobody:nogroup "$textfile"
  mkdir "$work/theirs"
  chown nobody:nogroup "$work/theirs"
  local victim=$work/theirs/victim
  check "a file of nobody's" asNobody sh -c 'echo theirs >"$1"' sh "$victim" || return
  local plant at
  for plant in fifo hardLink file symlink fileAtTheName symlinkAtTheName; do
    at=$textfile/cgpropagate.prom.tmp
    case $plant in *AtTheName) at=$textfile/cgpropagate.prom ;; esac
    case $plant in
      fifo) asNobody mkfifo "$at" ;;
      hardLink) asNobody ln "$victim" "$at" ;;
      file*) asNobody sh -c 'echo theirs >"$1"' sh "$at" ;;
      symlink*) asNobody ln -s "$victim" "$at" ;;
    esac
    (umask 077 && exec "$keep" --safety=3600 --metrics="$textfile" 2>"$work/log") &
    kpid=$!
    started
    check "$plant planted at $(basename "$at"): its own file published" within "$deadline" published
    printf '+io +memory +pids\n' >"$b/cgroup.subtree_control"
    check "  not held: a loss mended" within "$deadline" whole
    check "  nothing written through: $(head -c 100 "$victim")" [ "$(cat "$victim")" = theirs ]
    if [ "$at" = "$textfile/cgpropagate.prom.tmp" ]; then
      check "  the plant left as it was: $(stat -c '%F %U' "$at")" [ "$(stat -c %U "$at")" = nobody ]
    fi
    check "  no temporary left: $(ls -A "$textfile" | tr '\n' ' ')" \
      [ -z "$(ls -A "$textfile" | grep -vx -e cgpropagate.prom -e cgpropagate.prom.tmp)" ]
    check "  the folder said once: $(grep -c 'metrics folder' "$work/log")" [ "$(grep -c 'metrics folder' "$work/log")" -eq 1 ]
    check "  with why and what makes it safe" grep -qxE "${stamp}the metrics folder $textfile can be changed by another user \($textfile is owned by uid 65534\): make it and every folder above it root's and writable by root alone" "$work/log"
    ended
    rm -f "$textfile/cgpropagate.prom" "$textfile/cgpropagate.prom.tmp"
  done
}
