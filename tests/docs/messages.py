#!/usr/bin/env python3
"""messages.py TEXTS_PROGRAM MAN_PAGE: checks that the man page and the code
say the same: every hint the code can word is in the man page's lists, every
hint line there is one the code words, and every operation word and fixed
panic text of the code is named. TEXTS_PROGRAM prints the code's own lists
("hint", "op" or "panic", a tab, the text); a {placeholder} in a hint, and
one in capitals in the man page (PATH, N, ...), stand for what a failure
fills in. Needs mandoc, to read the page as a reader sees it."""
import re
import shutil
import subprocess
import sys

program, page = sys.argv[1:]
if not shutil.which("mandoc"):
    print("skipped: no mandoc")
    sys.exit(77)
texts = {"hint": [], "op": [], "panic": []}
for line in subprocess.run([program], capture_output=True, text=True, check=True).stdout.splitlines():
    kind, _, text = line.partition("\t")
    texts[kind].append(text)


def pattern(wording):
    """A regular expression for the lines a wording can make."""
    parts = re.split(r"\{\w+\}", wording)
    return re.compile("hint: " + ".+?".join(re.escape(p) for p in parts) + "$")


hints = [pattern(h) for h in texts["hint"]]
rendered = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=1000", page], capture_output=True, text=True,
                          check=True).stdout
rendered = re.sub(".\b", "", rendered)  # bold and underline as overstrikes
lines = [l.strip() for l in rendered.splitlines()]
documented = [l for l in lines if l.startswith("hint: ")]
text = " ".join(" ".join(lines).split())

problems = []
for h in hints:
    if not any(h.match(d) for d in documented):
        problems.append(f"the code words a hint the man page does not list: {h.pattern}")
for d in documented:
    if not any(h.match(d) for h in hints):
        problems.append(f"the man page lists a hint the code never words: {d}")
for w in texts["op"]:
    if not re.search(r"\b" + w + r"\b", text):
        problems.append(f"the man page does not name the operation {w}")
for f in texts["panic"]:
    if f.strip() not in text:
        problems.append(f"the man page does not give the panic text {f!r}")
if not texts["op"] or not texts["panic"] or not hints:
    problems.append(f"the program printed too little: {texts}")
for p in problems:
    print(p)
print(f"{len(hints)} hints in the code, {len(documented)} in the man page, {len(texts['op'])} operations, "
      f"{len(texts['panic'])} fixed texts: {'in step' if not problems else 'NOT in step'}")
sys.exit(1 if problems else 0)
