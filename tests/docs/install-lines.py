#!/usr/bin/env python3
"""install-lines.py SOURCE [--check]: the rows of the README's Install table,
a line each: the lists it needs (scripts/prerequisites-build and what the row
adds, space-separated), a tab, its build command, a tab, the file it makes.
With --check, prints nothing but what is wrong: a preset that
CMakePresets.json lacks or that is of the wrong kind, a list that does not
exist, a file made outside its preset's folder or named with another
version than the project's, a command that is not a cmake one."""
import json
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
check = sys.argv[2:] == ["--check"]
readme = (source / "README.md").read_text()
section = readme.split("\n## Install\n", 1)[1].split("\n## ", 1)[0]
rows = []
for line in section.splitlines():
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if not line.startswith("|") or len(cells) != 5 or cells[0] in ("form", "---"):
        continue
    code = [re.findall(r"`([^`]+)`", c) for c in cells]
    if len(code[2]) != 1 or len(code[4]) != 1:
        sys.exit(f"README: an Install row without one command and one file: {line}")
    rows.append((["scripts/prerequisites-build"] + code[3], code[2][0], code[4][0]))
if not rows:
    sys.exit("README: no Install table")
if not check:
    for lists, command, made in rows:
        print(" ".join(lists), command, made, sep="\t")
    sys.exit(0)

presets = json.loads((source / "CMakePresets.json").read_text())
kinds = {kind: {p["name"]: p for p in presets.get(kind + "Presets", [])}
         for kind in ("configure", "build", "workflow")}
version = re.search(r"project\(cgpropagate VERSION (\S+)", (source / "CMakeLists.txt").read_text())[1]
wrong = []
for lists, command, made in rows:
    for name in lists:
        if not (source / name).is_file():
            wrong.append(f"{command}: no list {name}")
    folder = "build"  # a plain configure's -B
    for step in command.split(" && "):
        words = step.split()
        if words[0] != "cmake":
            wrong.append(f"{command}: not a cmake command: {step}")
            continue
        if "--preset" not in words:
            continue
        name = words[words.index("--preset") + 1]
        kind = "workflow" if "--workflow" in words else "build" if "--build" in words else "configure"
        preset = kinds[kind].get(name)
        if preset is None:
            wrong.append(f"{command}: no {kind} preset {name}")
            continue
        configure = {"workflow": lambda p: p["steps"][0]["name"],
                     "build": lambda p: p["configurePreset"],
                     "configure": lambda p: p["name"]}[kind](preset)
        folder = f"build/{configure}"
    if pathlib.PurePath(made).parent != pathlib.PurePath(folder):
        wrong.append(f"{command}: makes {made}, outside its folder {folder}")
    found = re.findall(r"\d+\.\d+\.\d+", made)
    if found and found != [version]:
        wrong.append(f"{command}: {made} names version {found[0]}, the project is {version}")
for w in wrong:
    print(w)
sys.exit(1 if wrong else 0)
