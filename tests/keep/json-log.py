#!/usr/bin/env python3
"""json-log.py LOG REFUSED POD: checks the keeper's JSON log of the json case
(tests/keep/case.sh): every line one JSON object with its time, level and
message; then the refusal of REFUSED and the mend of POD, a cgroup named
with a line feed, a quote and a byte that is not UTF-8, with their fields."""
import json
import re
import sys

log, refused, pod = sys.argv[1:4]
problems = []
lines = []
for text in open(log, "rb").read().split(b"\n")[:-1]:
    try:
        lines.append(json.loads(text.decode("utf-8")))
    except ValueError as err:
        problems.append(f"not a JSON object of UTF-8: {text!r} ({err})")
time = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")
for line in lines:
    if not (time.fullmatch(line.get("time", "")) and line.get("level") in ("info", "warning", "error") and line.get("message")):
        problems.append(f"no time, level or message: {line}")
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
