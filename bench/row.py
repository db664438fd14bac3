#!/usr/bin/env python3
"""row.py HYPERFINE_JSON NAME ORDER PODS WALKED CALLS RSS FLOOR_RSS RESULTS:
prints the table row of tool NAME (its place in the space-separated ORDER of
hyperfine's runs), its peak RSS against the memory floor's, and adds its
figures to the RESULTS file, for growth.py."""
import json
import sys

res, name, order, pods, walked, calls, rss, floor, results = sys.argv[1:]
runs = json.load(open(res))["results"]
mine = runs[order.split().index(name)]
print(f"| {pods} | {walked} | {name} | {calls} | {int(calls) / int(walked):.2f} | {rss} | {int(rss) / int(floor):.2f}x | "
      f"{mine['mean'] * 1000:.2f} ± {mine['stddev'] * 1000:.2f} | {mine['mean'] / runs[0]['mean']:.2f}x |")
with open(results, "a") as f:
    f.write(f"{name} {pods} {walked} {calls} {rss} {mine['mean']}\n")
