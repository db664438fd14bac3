"""full-log.py KEEP ROOT WORK: the keeper with standard error a blocking pipe
that is full and unread, shared with this script: losses and new pods
meanwhile are mended at once, the lines past its queue are dropped and
counted once the pipe is read again, SIGTERM ends it while the pipe is
full, and the pipe's own flags stay as they were for every other writer.
Prints ok: and FAIL: lines; exits 1 on a failure."""

import fcntl
import os
import signal
import subprocess
import sys
import time

keep, root, work = sys.argv[1:4]
failed = False


def check(what, ok):
    global failed
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    failed = failed or not ok


def line():
    with open(os.path.join(root, "cgroup.controllers")) as f:
        return " ".join("+" + n for n in f.read().split()) + "\n"


def lacking():
    want = line()
    found = []
    for at, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.endswith(".scope")]
        if "cgroup.subtree_control" in files:
            with open(os.path.join(at, "cgroup.subtree_control")) as f:
                if f.read() != want:
                    found.append(at)
    return found


def within(seconds, test):
    """Returns how long `test` took to hold, or None after `seconds`."""
    since = time.monotonic()
    while time.monotonic() - since < seconds:
        if test():
            return time.monotonic() - since
        time.sleep(0.02)
    return None


def levels():
    count = 0
    for _, dirs, _ in os.walk(root):
        dirs[:] = [d for d in dirs if not d.endswith(".scope")]
        count += 1
    return count


def watches(pid):
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fdinfo"):
        try:
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                count += sum(1 for l in f if l.startswith("inotify wd:"))
        except OSError:
            pass
    return count


def fullPipe():
    """Returns the two ends of a pipe that holds all it can, its write end
    blocking again, as a shell or a runtime hands it over."""
    r, w = os.pipe()
    fcntl.fcntl(w, fcntl.F_SETFL, os.O_NONBLOCK)
    try:
        while True:
            os.write(w, b"x" * 4096)
    except BlockingIOError:
        pass
    try:
        while True:
            os.write(w, b"x")
    except BlockingIOError:
        pass
    fcntl.fcntl(w, fcntl.F_SETFL, 0)
    return r, w


def blocking(fd):
    return fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_NONBLOCK == 0


def drain(r, until, seconds):
    """Reads `r` until its text holds `until`, for up to `seconds`; returns the text."""
    fcntl.fcntl(r, fcntl.F_SETFL, os.O_NONBLOCK)
    got = b""
    since = time.monotonic()
    while time.monotonic() - since < seconds and until not in got:
        try:
            got += os.read(r, 1 << 16)
        except BlockingIOError:
            time.sleep(0.02)
    return got.decode(errors="replace")


def stop(keeper):
    """Sends SIGTERM; returns the exit status, and how long it took to come."""
    since = time.monotonic()
    keeper.send_signal(signal.SIGTERM)
    try:
        status = keeper.wait(5)
    except subprocess.TimeoutExpired:
        keeper.kill()
        status = "none in 5 s"
    return status, time.monotonic() - since


def start(w):
    keeper = subprocess.Popen([keep, "--safety=3600"], stderr=w)
    if within(10, lambda: watches(keeper.pid) == levels() + 1) is None:
        check(f"the keeper watches every level ({watches(keeper.pid)} watches)", False)
    return keeper


r, w = fullPipe()
keeper = start(w)
besteffort = os.path.join(root, "kubepods-besteffort.slice")
slowest = 0.0
refusals = 0
since = time.monotonic()
for i in range(10):
    with open(os.path.join(besteffort, "cgroup.subtree_control"), "w") as f:
        f.write("+cpu\n")
    pod = os.path.join(besteffort, f"kubepods-besteffort-full{i}.slice")
    os.mkdir(pod)
    open(os.path.join(pod, "cgroup.subtree_control"), "w").close()
    took = within(5, lambda: not lacking())
    slowest = max(slowest, took if took is not None else 99)
    # Lines come faster than its queue holds: each pod whose file is a
    # directory is a refusal, said in a line of its own; made together,
    # once the loss is mended, they are one look's.
    for _ in range(130):
        refused = os.path.join(besteffort, f"kubepods-besteffort-refused{refusals}.slice")
        os.makedirs(os.path.join(refused, "cgroup.subtree_control"))
        refusals += 1
    while time.monotonic() - since < i + 1:
        time.sleep(0.01)
check(f"10 s of a full log: a loss and a new pod each second, each whole within a second (slowest {slowest:.3f} s)",
      slowest < 1)
check("  still running", keeper.poll() is None)
check("  the pipe still blocking for this script, its other writer", blocking(w))
text = drain(r, b"dropped", 10)
dropped = [l for l in text.splitlines() if "log lines dropped" in l]
check(f"  the pipe read again: one line counts what was dropped ({refusals} refusals): {dropped[:1]}", len(dropped) == 1)
# What waited comes before the count; lines said since may follow it.
kept = sum(1 for l in text.split("log lines dropped")[0].splitlines() if "cannot mend" in l)
check(f"  the lines kept before it ({kept}) are the queue's, no more", 0 < kept <= 1000)
status, _ = stop(keeper)
check(f"  SIGTERM: exit 0 ({status})", status == 0)
os.close(r)
os.close(w)

r, w = fullPipe()
keeper = start(w)
for _ in range(2000):
    keeper.send_signal(signal.SIGHUP)
status, took = stop(keeper)
check(f"SIGTERM with the log full: exit 0 ({status}) in {took:.3f} s", status == 0 and took < 1)
check("  the pipe blocking as it was, once the keeper has ended", blocking(w))
sys.exit(1 if failed else 0)
