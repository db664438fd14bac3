#!/usr/bin/env python3
"""keep.py PODS EVENTS IDLE KEEP TOOL PROBES: measures cgpropagate-keep on the tree
at the fixed root (keep-run makes it), beside the repeater it replaced (the
tool every 30 s), and prints two table rows.

The keeper: EVENTS times, a pod slice's cgroup.subtree_control rewritten
without cpu, and the time until the file holds the whole line again (each
after the last is logged, a second on); the keeper's CPU for each mend (its
look, its write and the read of its own write's event) and the log lines
each event caused; then IDLE seconds idle, for log bytes and CPU, and a
keeper with a safety look every second for the CPU of one look (an idle
hour has 12 at the default 300 s), each look told by its read of the root's
cgroup.subtree_control. The same again with --metrics, counting the
metrics file's writes (its renames into place, told by inotify) for each
mend and for an idle hour. The repeater's figures follow from one
run of the tool and its interval: a loss lasts until the next run, its CPU
is a run's, and every run prints the line and every path.
keep.py --header prints the table's header."""
import ctypes
import os
import struct
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HEADER = ("| pods | cgroups watched | form | mend latency median / worst | CPU ms per mend | log lines per event "
          "| log bytes per idle hour | CPU ms per idle hour | peak RSS KiB | metrics writes per mend / per idle hour |")
ROOT = "/sys/fs/cgroup/kubepods.slice"
REPEAT_SECONDS = 30
SAFETY_SECONDS = 300
TICK = os.sysconf("SC_CLK_TCK")


def levels():
    found = []
    for d, dirs, _ in os.walk(ROOT):
        dirs[:] = [x for x in dirs if not x.endswith(".scope")]
        found.append(d)
    return found


def watches(pid):
    n = 0
    for fd in os.listdir(f"/proc/{pid}/fdinfo"):
        try:
            n += sum(1 for line in open(f"/proc/{pid}/fdinfo/{fd}") if line.startswith("inotify wd:"))
        except OSError:
            pass
    return n


def cpu_ms(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / TICK


def status(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def wait_for(cond, seconds=120):
    end = time.monotonic() + seconds
    while not cond():
        if time.monotonic() > end:
            sys.exit("keep.py: the keeper did not get there in time")
        time.sleep(0.01)


def start(keep, log, safety, options):
    return subprocess.Popen([keep, f"--safety={safety}"] + options, stderr=open(log, "wb"))


class Told:
    """Counts the inotify events of `mask` on the file `name` in `folder`. A
    thread reads each event as it comes: inotify merges an event with the
    one before it while that is unread."""
    IN_ACCESS, IN_MOVED_TO = 0x1, 0x80

    def __init__(self, folder, mask, name):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init()
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), mask) < 0:
            sys.exit(f"keep.py: cannot watch {folder}: {os.strerror(ctypes.get_errno())}")
        self.name = name.encode()
        self.count = 0
        self.taken = 0
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            data = os.read(self.fd, 65536)
            at = 0
            while at < len(data):
                length = struct.unpack_from("iIII", data, at)[3]
                if data[at + 16:at + 16 + length].rstrip(b"\0") == self.name:
                    self.count += 1
                at += 16 + length

    def take(self):
        """Returns the events told since the last call."""
        time.sleep(0.1)  # what is under way read
        got, self.taken = self.count - self.taken, self.count
        return got


def count(path):
    try:
        return sum(1 for _ in open(path))
    except FileNotFoundError:
        return 0


def keeperRow(pods, events, idle, keep, tree, pod_slices, line, lacking, form, metrics):
    """Measures the keeper, with --metrics or without, and returns its row."""
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "log")
        options, renames = [], None
        if metrics:
            os.mkdir(os.path.join(work, "textfile"))
            options = [f"--metrics={work}/textfile"]
            renames = Told(os.path.join(work, "textfile"), Told.IN_MOVED_TO, "cgpropagate.prom")
        keeper = start(keep, log, SAFETY_SECONDS, options)
        wait_for(lambda: watches(keeper.pid) == len(tree) + 1)
        wait_for(lambda: all(open(os.path.join(d, "cgroup.subtree_control")).read() == line for d in tree))
        time.sleep(1.2)  # the start's mend logged
        lines0 = count(log)
        writes0 = renames.take() if metrics else 0
        latencies, cpus = [], []
        for i in range(events):
            path = os.path.join(pod_slices[i % len(pod_slices)], "cgroup.subtree_control")
            cpu0 = cpu_ms(keeper.pid)
            with open(path, "w") as f:
                f.write(lacking)
            t0 = time.monotonic()
            wait_for(lambda: open(path).read() == line)
            latencies.append((time.monotonic() - t0) * 1000)
            time.sleep(1.2)  # its own write's event looked at, the mend logged
            cpus.append(cpu_ms(keeper.pid) - cpu0)
        lines = count(log) - lines0
        mendWrites = renames.take() / events if metrics else 0
        bytes0, cpu0 = os.path.getsize(log), cpu_ms(keeper.pid)
        time.sleep(idle)
        idle_bytes = (os.path.getsize(log) - bytes0) * 3600 / idle
        idle_cpu = (cpu_ms(keeper.pid) - cpu0) * 3600 / idle
        idleWrites = renames.take() * 3600 / idle if metrics else 0
        peak = status(keeper.pid, "VmHWM")
        keeper.terminate()
        keeper.wait()
        # One safety look's CPU and writes, from looks a second apart, each
        # told by its read of the root's file.
        reads = Told(ROOT, Told.IN_ACCESS, "cgroup.subtree_control")
        looker = start(keep, os.path.join(work, "looks"), 1, options)
        wait_for(lambda: watches(looker.pid) == len(tree) + 1)
        if metrics:
            renames.take()
        reads.take()
        cpu0 = cpu_ms(looker.pid)
        time.sleep(idle)
        looks = max(reads.take(), 1)
        per_look = (cpu_ms(looker.pid) - cpu0) / looks
        lookWrites = renames.take() / looks if metrics else 0
        looker.terminate()
        looker.wait()
    looks_cpu = idle_cpu + per_look * 3600 / SAFETY_SECONDS
    median, worst = statistics.median(latencies), max(latencies)
    writes = (f"{mendWrites:.2f} / {idleWrites + lookWrites * 3600 / SAFETY_SECONDS:.0f}" if metrics else "none")
    return (f"| {pods} | {len(tree)} | {form} | {median:.1f} / {worst:.1f} ms | {statistics.mean(cpus):.1f} "
            f"| {lines / events:.2f} | {idle_bytes:.0f} | {looks_cpu:.0f} | {peak} | {writes} |")


def probeCost(pods, keep, tree):
    """The CPU of one run of each probe beside a keeper that publishes its
    state: --check reads the state alone, --walk every level."""
    with tempfile.TemporaryDirectory() as work:
        state = os.path.join(work, "state")
        os.mkdir(state)
        keeper = start(keep, os.path.join(work, "log"), SAFETY_SECONDS, [f"--state={state}"])
        wait_for(lambda: watches(keeper.pid) == len(tree) + 1)
        wait_for(lambda: os.path.exists(os.path.join(state, "state")))
        ms = {}
        for probe, args in (("--check", ["--check", f"--state={state}"]), ("--walk", ["--walk"])):
            runs = []
            for _ in range(20):
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                subprocess.run([keep] + args, stdout=subprocess.DEVNULL, check=False)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                runs.append(((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)) * 1000)
            ms[probe] = statistics.median(runs)
        keeper.terminate()
        keeper.wait()
    return (f"probes at {pods} pods ({len(tree)} levels), CPU of a run, median of 20: "
            f"--check {ms['--check']:.2f} ms (its state), --walk {ms['--walk']:.2f} ms (every level)")


def main():
    if sys.argv[1:] == ["--header"]:
        print(HEADER)
        print("| --- " * (HEADER.count("|") - 1) + "|")
        return
    pods, events, idle = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    keep, tool, probes = sys.argv[4], sys.argv[5], sys.argv[6]
    line = "+" + open(f"{ROOT}/cgroup.controllers").read().split("\n")[0].replace(" ", " +") + "\n"
    lacking = line.replace("+cpu ", "")
    tree = levels()
    pod_slices = [d for d in tree if "-pod" in os.path.basename(d)]
    for form, metrics in (("keeper", False), ("keeper, --metrics", True)):
        print(keeperRow(pods, events, idle, keep, tree, pod_slices, line, lacking, form, metrics))
    # Below the table, as keep-run prints it.
    with open(probes, "a") as f:
        print(probeCost(pods, keep, tree), file=f)
    # The repeater: the tool every 30 s, whatever happened.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    n = 10
    for _ in range(n):
        out = subprocess.run([tool], stderr=subprocess.PIPE, check=True).stderr
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    per_run = ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)) * 1000 / n
    runs_per_hour = 3600 / REPEAT_SECONDS
    print(f"| {pods} | none | repeater, every {REPEAT_SECONDS} s | {REPEAT_SECONDS / 2:.0f} / {REPEAT_SECONDS} s (its interval) "
          f"| {per_run:.1f} a run, {runs_per_hour:.0f} runs an hour | {len(out.splitlines())} a run | {len(out) * runs_per_hour:.0f} "
          f"| {per_run * runs_per_hour:.0f} | | none |")


main()
