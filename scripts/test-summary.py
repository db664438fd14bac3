#!/usr/bin/env python3
"""Sums up ctest JUnit files (build/PRESET/junit-*.xml, the build named from
the path): each skipped test with its build and the reason it gave, each
failed one with the lines of its output that say why (those that start with
"FAIL", or else its last lines), and a closing line
"N passed, N failed, N skipped"."""
import os
import re
import sys
import xml.etree.ElementTree as ET

passed = failed = skipped = 0
for path in sys.argv[1:]:
    build = os.path.basename(os.path.dirname(os.path.abspath(path)))
    for case in ET.parse(path).getroot().iter("testcase"):
        name = f"{build}: {case.get('name')}"
        out = case.findtext("system-out") or ""
        if case.find("skipped") is not None or case.get("status") == "notrun":
            skipped += 1
            # gtest: "file:line: Skipped" then the reason; the guest: "skipped: reason".
            m = re.search(r": Skipped\n(.*)", out) or re.search(r"^skipped: (.*)$", out, re.M)
            print(f"  skipped: {name}: {m.group(1) if m else '(no reason given)'}")
        elif case.find("failure") is not None or case.find("error") is not None or case.get("status") == "fail":
            failed += 1
            print(f"  FAILED: {name}")
            # The log may be far away (a CI run shows only this summary).
            lines = out.splitlines()
            why = [l for l in lines if l.startswith("FAIL")] or lines[-10:]
            for line in why[:20]:
                print(f"    {line}")
        else:
            passed += 1
print(f"{passed} passed, {failed} failed, {skipped} skipped")
sys.exit(1 if failed else 0)
