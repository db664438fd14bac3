#!/usr/bin/env python3
"""startup.py HYPERFINE_JSON: CPU and wall time of the static and the dynamic
build on an empty tree, from hyperfine's results in that order."""
import json
import sys

for name, r in zip(("static", "dynamic"), json.load(open(sys.argv[1]))["results"]):
    print(f"start-up, empty tree, {name}: {(r['user'] + r['system']) * 1000:.2f} ms CPU "
          f"(user {r['user'] * 1000:.2f} + system {r['system'] * 1000:.2f}), {r['mean'] * 1000:.2f} ms wall")
