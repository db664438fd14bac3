#!/usr/bin/env python3
"""messages.py SRC_DIR MAN_PAGE: checks that the man page and the code say
the same: every hint the code can word is in the man page's lists, every
hint line there is one the code words, and every operation word and fixed
panic text of the code is named. Placeholders in the man page (PATH, N, ...)
stand where the code puts what it computes. Needs mandoc, to read the page
as a reader sees it."""
import re
import subprocess
import sys

src, page = sys.argv[1:]
STRING = r'"(?:[^"\\]|\\.)*"'


def unquote(lit):
    return bytes(lit[1:-1], "utf-8").decode("unicode_escape")


def call_arguments(text, name):
    """The argument text of every call of `name(...)` in `text`."""
    for m in re.finditer(r"\b" + name + r"\(", text):
        depth, i = 1, m.end()
        while depth:
            c = text[i]
            if c == '"':
                i = re.compile(STRING).match(text, i).end()
                continue
            depth += {"(": 1, ")": -1}.get(c, 0)
            i += 1
        yield text[m.end():i - 1]


def pattern(argument):
    """A regular expression for what an argument of string pieces can make:
    its literals as they stand, anything else as some text."""
    parts, last_wild = [], False
    for token in re.findall(STRING + r"|[^\s+\"]+", argument):
        if token.startswith('"'):
            parts.append(re.escape(unquote(token)))
            last_wild = False
        elif not last_wild:
            parts.append(".+?")
            last_wild = True
    return re.compile("hint: " + "".join(parts) + "$")


code = open(f"{src}/hints.cpp").read()
hints = [pattern(a) for a in call_arguments(code, "hint")]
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
# The operations and the fixed texts of the panic lines.
words = re.findall(r'case Op::\w+: return "(\w+)";', open(f"{src}/error.cpp").read())
fixed = [unquote(s) for s in re.findall(r'prefixError\((' + STRING + ')', open(f"{src}/controllers.cpp").read())]
fixed += [unquote(s) for s in re.findall(r'kNo\w+ = (' + STRING + ')', open(f"{src}/main.cpp").read())]
for w in words:
    if not re.search(r"\b" + w + r"\b", text):
        problems.append(f"the man page does not name the operation {w}")
for f in fixed:
    if f.strip() not in text:
        problems.append(f"the man page does not give the panic text {f!r}")
if not words or not fixed or len(hints) < 20:
    problems.append(f"found too little in the code ({len(words)} operations, {len(fixed)} texts, {len(hints)} hints)")
for p in problems:
    print(p)
print(f"{len(hints)} hints in the code, {len(documented)} in the man page, {len(words)} operations, "
      f"{len(fixed)} fixed texts: {'in step' if not problems else 'NOT in step'}")
sys.exit(1 if problems else 0)
