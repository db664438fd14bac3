#!/usr/bin/env python3
"""growth.py RESULTS: for each tool, growth from the smallest tree to the
largest, against the walked directories."""
import sys

rows = {}
for line in open(sys.argv[1]):
    name, pods, walked, calls, rss, mean = line.split()
    rows.setdefault(name, []).append((pods, int(walked), int(calls), int(rss), float(mean)))
for name, r in rows.items():
    if len(r) < 2:
        continue
    (p0, w0, c0, m0, t0), (p1, w1, c1, m1, t1) = r[0], r[-1]
    print(f"{name}, from {p0} to {p1} pods ({w1 / w0:.1f}x the directories): syscalls {c1 / c0:.1f}x, "
          f"time {t1 / t0:.1f}x, peak RSS {m1 / m0:.2f}x")
