#!/usr/bin/env python3
"""What a user might write instead of cgpropagate: os.walk, sorted, pruned."""
import os
import sys

ROOT = "/sys/fs/cgroup/kubepods.slice"

with open(os.path.join(ROOT, "cgroup.controllers"), encoding="utf-8") as f:
    line = " ".join("+" + c for c in f.read().split()) + "\n"
sys.stderr.write(line)
for dirpath, dirnames, filenames in os.walk(ROOT):
    dirnames[:] = sorted(d for d in dirnames if not d.endswith(".scope"))
    if "cgroup.subtree_control" in filenames:
        path = os.path.join(dirpath, "cgroup.subtree_control")
        sys.stderr.write(path + "\n")
        sys.stderr.flush()
        with open(path, "w", encoding="utf-8") as f:
            f.write(line)
