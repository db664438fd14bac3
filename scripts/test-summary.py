#!/usr/bin/env python3
"""Sums up ctest JUnit files: each skipped test with the reason it gave, each
failed one, and a closing line "N passed, N failed, N skipped"."""
import re
import sys
import xml.etree.ElementTree as ET

passed = failed = skipped = 0
for path in sys.argv[1:]:
    for case in ET.parse(path).getroot().iter("testcase"):
        name = case.get("name")
        out = case.findtext("system-out") or ""
        if case.find("skipped") is not None or case.get("status") == "notrun":
            skipped += 1
            # gtest: "file:line: Skipped" then the reason; the guest: "skipped: reason".
            m = re.search(r": Skipped\n(.*)", out) or re.search(r"^skipped: (.*)$", out, re.M)
            print(f"  skipped: {name}: {m.group(1) if m else '(no reason given)'}")
        elif case.find("failure") is not None or case.find("error") is not None or case.get("status") == "fail":
            failed += 1
            print(f"  FAILED: {name}")
        else:
            passed += 1
print(f"{passed} passed, {failed} failed, {skipped} skipped")
sys.exit(1 if failed else 0)
