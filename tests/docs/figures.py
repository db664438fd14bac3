#!/usr/bin/env python3
"""figures.py FIGURES KEEPER-MD MAN-PAGE ALERTS: the keeper's docs state its
figures as its code has them (FIGURES: what tests/docs/figures.cpp prints),
and the stale-heartbeat alert waits for three of the default safety looks."""
import re
import subprocess
import sys

figures, keeper_md, man_page, alerts = sys.argv[1:]
values = {}
for line in subprocess.run([figures], check=True, capture_output=True, text=True).stdout.splitlines():
    name, value = line.split("\t")
    values.setdefault(name, []).append(int(value) if value.isdigit() else value)
one = {name: v[0] for name, v in values.items()}


def text(path):
    with open(path, encoding="utf-8") as f:
        # The man page's roff and the docs' wrapping aside.
        return re.sub(r"\s+", " ", re.sub(r"\\&|^\.\w+ ?", "", f.read(), flags=re.M))


def seconds(ms):
    words = {1000: "a second", 10000: "ten seconds", 60000: "a minute"}
    return words.get(ms, f"{ms / 1000:g} seconds")


def number(x):
    return f"{x:g}"


keeper, man, rules = text(keeper_md), text(man_page), text(alerts)
buckets = [number(ms / 1000) for ms in values["latencyBucketMs"]]
wants = [
    (keeper_md, keeper, f"until none has come for {one['batchQuietMs']} ms or for {one['batchMaxMs']} ms from the first"),
    (man_page, man, f"once the tree has stayed whole for {seconds(one['settleMs'])}"),
    (man_page, man, "mends that follow each other within that second"),
    (man_page, man, f"pods that keep coming give a line every {seconds(one['maxEpisodeMs'])}"),
    (man_page, man, f"wait in a queue of {one['logQueue']}"),
    (man_page, man, f"each kind said at most once {seconds(one['signalQuietMs'])}"),
    (man_page, man, f"Said {seconds(one['signalQuietMs'])} after the line before it"),
    (man_page, man, "its buckets end at " + ", ".join(buckets[:-1]) + f" and {buckets[-1]} seconds"),
    (man_page, man, f"the interval of the keeper's looks at every level and {seconds(one['stateSlackMs'])} more"),
    (man_page, man, f"Pa {one['stateDir']} No unless given"),
    (alerts, rules, f"cgpropagate[.]prom\"}} > {3 * one['defaultSafety']}"),
    (alerts, rules, f"has not written its metrics for {3 * one['defaultSafety'] // 60} minutes"),
]
failed = 0
for path, body, want in wants:
    if want in body:
        print(f"ok: {path}: {want}")
    else:
        print(f"FAIL: {path} does not say: {want}")
        failed = 1
sys.exit(failed)
