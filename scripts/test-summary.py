#!/usr/bin/env python3
"""Sums up ctest JUnit files (build/PRESET/junit-*.xml, the build named from
the path): each skipped test with its build and the reason it gave, each
failed one with the lines of its output that say why (those that start with
"FAIL", or else its last lines), and a closing line
"N passed, N failed, N skipped". Set-up steps (a fixture's FIXTURES_SETUP,
as ctest lists the build's tests) are no tests: one that ran counts apart;
a skipped or failed one is listed as any test is."""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET


def setups(build_dir):
    """The names of the build's set-up steps."""
    listing = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"], capture_output=True, text=True)
    if listing.returncode != 0:
        return set()
    return {t["name"] for t in json.loads(listing.stdout)["tests"]
            if any(p["name"] == "FIXTURES_SETUP" for p in t.get("properties", []))}


passed = failed = skipped = steps = 0
known = {}
for path in sys.argv[1:]:
    build_dir = os.path.dirname(os.path.abspath(path))
    build = os.path.basename(build_dir)
    if build_dir not in known:
        known[build_dir] = setups(build_dir)
    for case in ET.parse(path).getroot().iter("testcase"):
        name = f"{build}: {case.get('name')}"
        out = case.findtext("system-out") or ""
        bad = case.find("failure") is not None or case.find("error") is not None or case.get("status") == "fail"
        unrun = case.find("skipped") is not None or case.get("status") == "notrun"
        if case.get("name") in known[build_dir] and not bad and not unrun:
            steps += 1
        elif unrun:
            skipped += 1
            # gtest: "file:line: Skipped" then the reason; the guest: "skipped: reason".
            m = re.search(r": Skipped\n(.*)", out) or re.search(r"^skipped: (.*)$", out, re.M)
            print(f"  skipped: {name}: {m.group(1) if m else '(no reason given)'}")
        elif bad:
            failed += 1
            print(f"  FAILED: {name}")
            # The log may be far away (a CI run shows only this summary).
            lines = out.splitlines()
            why = [l for l in lines if l.startswith("FAIL")] or lines[-10:]
            for line in why[:20]:
                print(f"    {line}")
        else:
            passed += 1
print(f"{passed} passed, {failed} failed, {skipped} skipped ({steps} set-up steps besides)")
sys.exit(1 if failed else 0)
