# Sourced by the keeper's host cases (tests/keep/case.sh), each in a private
# mount namespace of its own: a tmpfs at /sys/fs/cgroup, a kubelet-like tree
# below it, the keeper started on it. Every wait has a limit of its own and
# fails with what it waited for.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/private-mounts.sh
. "$here/../../scripts/private-mounts.sh"
privateMountsOrRefuse tests/keep/case.sh tests/keep/run.sh
# shellcheck source=tests/skip.sh
. "$here/../skip.sh"
work=$(mktemp -d)
kpid= epid= jpid=
trap '[ -z "$kpid" ] || kill -KILL "$kpid" 2>/dev/null; [ -z "$epid" ] || kill "$epid" 2>/dev/null
  [ -z "$jpid" ] || kill "$jpid" 2>/dev/null; rm -rf "$work"' EXIT
mount -t tmpfs -o mode=755 tmpfs /sys/fs/cgroup
cg=/sys/fs/cgroup
root=$cg/kubepods.slice
b=$root/kubepods-besteffort.slice
# A wide margin for what should take milliseconds: the machine may be
# loaded, the keeper under a sanitizer.
deadline=10000
# The keeper tells a mend once the tree has stayed whole kSettleMs, which
# lineTold waits for, and half a second more.
settleMs=$(sed -n 's/^inline constexpr long kSettleMs = \([0-9]*\);$/\1/p' "$here/../../src/keep/mend_log.h")
[ -n "$settleMs" ] || { echo "FAIL: src/keep/mend_log.h gives no kSettleMs"; exit 1; }
lineTold() { local ms=$((settleMs + 500)); sleep "$((ms / 1000)).$(printf %03d $((ms % 1000)))"; }
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z cgpropagate-keep: '

ms() { echo $(( $(date +%s%N) / 1000000 )); }
# within MS COMMAND...: runs COMMAND until it succeeds, for up to MS ms.
within() {
  local limit=$1 since
  shift
  since=$(ms)
  until "$@"; do
    [ $(( $(ms) - since )) -lt "$limit" ] || return 1
    sleep 0.05
  done
}
# level PATH...: cgroups below the root (. for the root), with their files.
level() {
  local l
  for l in "$@"; do
    mkdir -p "$root/$l"
    : >"$root/$l/cgroup.subtree_control"
  done
}
# wholeLevel PATH...: level PATH..., each holding the line.
wholeLevel() {
  level "$@"
  local l
  for l in "$@"; do line >"$root/$l/cgroup.subtree_control"; done
}
offer() { printf '%s\n' "$*" >"$root/cgroup.controllers"; printf '%s\n' "$*" >"$cg/cgroup.subtree_control"; }
line() { sed 's/^/+/; s/ / +/g' "$root/cgroup.controllers"; }
# lacking: the files outside the scopes that do not hold the line; with
# longPaths set, each read from its own folder (a path may then be longer
# than a call takes).
longPaths=
lacking() {
  if [ -n "$longPaths" ]; then
    find "$root" -name '*.scope' -prune -o -name cgroup.subtree_control -execdir grep -Lx -- "$(line)" {} + 2>/dev/null
  else
    find "$root" -name '*.scope' -prune -o -name cgroup.subtree_control -print0 | xargs -0r grep -Lx -- "$(line)"
  fi
}
whole() { [ -z "$(lacking)" ]; }
levels() { find "$root" -name '*.scope' -prune -o -type d -print | wc -l; }
tree() {
  level . kubepods-burstable.slice kubepods-burstable.slice/kubepods-burstable-pod1.slice \
    kubepods-burstable.slice/kubepods-burstable-pod1.slice/cri-containerd-1.scope kubepods-besteffort.slice
  offer cpu io memory pids
}
# The tree of tree(), whole.
wholeTree() {
  tree
  local f
  for f in $(find "$root" -name '*.scope' -prune -o -name cgroup.subtree_control -print); do line >"$f"; done
}
logLines() { wc -l <"$work/log"; }
lastLine() { tail -n 1 "$work/log"; }
# watches: the inotify watches the keeper holds.
watches() { cat /proc/"$kpid"/fdinfo/* 2>/dev/null | grep -c '^inotify wd:'; }
watchesAre() { [ "$(watches)" -eq "$1" ]; }
everyLevelWatched() { watchesAre $(( $(levels) + 1 )); }
# The keeper's log: the file the checks read, and where the keeper writes
# it. A case run as CASEJson (jsonLog) has it log JSON into a FIFO, from
# which json-text.py writes each line into the file as the text gives it,
# or into json-bad where it is not one JSON object with its fields.
logSink=$work/log logFormat=
jsonLog() {
  mkfifo "$work/log.fifo"
  python3 "$here/json-text.py" "$work/log.fifo" "$work/log" "$work/json-bad" &
  jpid=$!
  logSink=$work/log.fifo logFormat=--log-format=json
}
# jsonLogWhole: every line the keeper logged as JSON was one object with its fields.
jsonLogWhole() {
  [ -n "$jpid" ] || return 0
  check "every line of its log one JSON object with its fields${work:+ $(head -c 300 "$work/json-bad" 2>/dev/null)}" \
    [ ! -s "$work/json-bad" ]
}
# start OPTION...: starts the keeper, its standard error in log.
start() {
  : >"$work/log"
  # shellcheck disable=SC2086  # no option, or one
  "$keep" $logFormat "$@" 2>"$logSink" &
  kpid=$!
}
# started: the keeper has watched every level (the parent's too).
started() { within "$deadline" everyLevelWatched; }
# ended [SIGNAL]: sends SIGTERM (or SIGNAL) to the keeper, returns its
# status, or 124 when it has not ended 5 s later.
ended() {
  kill "-${1:-TERM}" "$kpid"
  local i=0
  while kill -0 "$kpid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  if kill -0 "$kpid" 2>/dev/null; then kill -KILL "$kpid"; wait "$kpid"; kpid=; return 124; fi
  wait "$kpid"
  local status=$?
  kpid=
  return "$status"
}
# logHas N: the log has N lines or more.
logHas() { [ "$(logLines)" -ge "$1" ]; }
# lineMatches N REGEX: line N of the log is REGEX after the time and name.
lineMatches() { grep -qxE -- "$stamp$2" <(sed -n "$1p" "$work/log"); }
# waitLine WHAT N REGEX: waits for line N of the log, then checks it. A
# write makes one event or two (tmpfs tells its truncation apart when the
# keeper reads between them), so "(and 1 more event)" may follow the words.
waitLine() {
  within "$deadline" logHas "$2"
  check "$1: $(sed -n "$2p" "$work/log")" lineMatches "$2" "$3( \(and [0-9]+ more events?\))?"
}
# mended WHAT REGEX COMMAND...: runs COMMAND (an event), then checks that
# the line is whole again, that the log gained one line matching REGEX,
# and that every level is watched.
mended() {
  local what=$1 regex=$2 lines0 since took
  shift 2
  lines0=$(logLines)
  since=$(ms)
  "$@"
  within "$deadline" whole
  took=$(( $(ms) - since ))
  within "$deadline" logHas $((lines0 + 1))
  # Nothing more comes of it: the events of the keeper's own writes find nothing lacking.
  sleep 0.3
  check "$what: whole again in $took ms, one line ($(( $(logLines) - lines0 )))" [ "$(logLines)" -eq $((lines0 + 1)) ]
  check "  the line: $(lastLine)" lineMatches '$' "$regex( \(and [0-9]+ more events?\))?"
  check "  every level watched, none more ($(watches) watches, $(levels) levels)" within "$deadline" everyLevelWatched
}

# The keeper's metrics (--metrics="$textfile"): its file as it is, or once
# withExporter has started node-exporter, what node-exporter serves of it.
textfile=$work/textfile
exporterUrl=
# withExporter: Debian's node-exporter, its textfile collector alone, on a
# free port of the loopback; it stops with the case.
withExporter() {
  local exporter port
  exporter=$("$here/../deb-tool.sh" prometheus-node-exporter usr/bin/prometheus-node-exporter) || skip "$exporter"
  mkdir -p "$textfile"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$exporter" --web.listen-address="127.0.0.1:$port" --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$textfile" 2>"$work/exporter.log" &
  epid=$!
  exporterUrl=http://127.0.0.1:$port/metrics
  within "$deadline" scrape >/dev/null ||
    { echo "FAIL: node-exporter did not answer at $exporterUrl: $(cat "$work/exporter.log")"; exit 1; }
}
# metricsFolder: the folder for --metrics, served by node-exporter where
# the case runs scraped.
metricsFolder() {
  if [ -n "$scraped" ]; then withExporter; else mkdir -p "$textfile"; fi
}
scrape() {
  if [ -n "$exporterUrl" ]; then
    python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode())' \
      "$exporterUrl" 2>/dev/null
  else
    cat "$textfile/cgpropagate.prom" 2>/dev/null
  fi
}
# metric NAME: its value, as a whole number (node-exporter gives 1.7e+09).
metric() { scrape | awk -v n="$1" '$1 == n { printf "%.0f\n", $2 }'; }
metricEquals() { [ "$(metric "$1")" = "$2" ]; }
# metricIs WHAT NAME VALUE: waits for NAME to be VALUE, then checks it.
metricIs() {
  within "$deadline" metricEquals "$2" "$3"
  check "$1: $2 is $3 ($(metric "$2"))" metricEquals "$2" "$3"
}
# metricsFile: the file's inode and time: each write renames a new file over it.
metricsFile() { stat -c '%i %y' "$textfile/cgpropagate.prom" 2>/dev/null; }
# unseenLoss FILE: takes pids away from FILE through a shared mapping,
# which inotify does not see: only the safety look finds it.
unseenLoss() {
  python3 -c '
import mmap, sys
with open(sys.argv[1], "r+b") as f:
    m = mmap.mmap(f.fileno(), 0)
    at = m.find(b"+pids")
    m[at:at + 5] = b"     "
    m.flush()
' "$1"
  if grep -q pids "$1"; then echo "FAIL: the mapping changed nothing"; fi
}
