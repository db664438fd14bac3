#!/usr/bin/env python3
"""json-log.py LOG REFUSED POD: checks the fields of the json case's two
lines (tests/keep/log.sh), from LOG as the keeper wrote it, each line of
which json-text.py has found one JSON object with its time, level and
message: the refusal of REFUSED, and the mend of POD, a cgroup named with a
line feed, a quote and a byte that is not UTF-8."""
import json
import sys

log, refused, pod = sys.argv[1:4]
problems = []
lines = [json.loads(text) for text in open(log, "rb")]
if len(lines) == 2:
    refusal, mend = lines
    if (refusal["level"], refusal.get("cgroup")) != ("warning", refused) or \
            not refusal.get("report", "").startswith(f"write {refused}/cgroup.subtree_control: no space left on device"):
        problems.append(f"the refusal's fields: {refusal}")
    # The name as the text gives it: a line feed as \n, a byte not UTF-8 as \xff.
    named = pod.encode("utf-8", "surrogateescape").replace(b"\n", b"\\n").replace(b"\xff", b"\\xff").decode()
    if mend.get("cause") != f"a new cgroup {named}" and not mend.get("cause", "").startswith(f"a new cgroup {named} (and "):
        problems.append(f"the mend's cause names the pod escaped ({named!r}): {mend}")
    if (mend.get("levels"), mend.get("controllers"), mend.get("runs")) != (1, ["cpu", "io", "memory", "pids"], 1):
        problems.append(f"the mend's fields: {mend}")
else:
    problems.append(f"{len(lines)} lines, not a refusal and a mend")
for p in problems:
    print(f"FAIL: {p}")
sys.exit(1 if problems else 0)
