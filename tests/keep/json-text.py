#!/usr/bin/env python3
"""json-text.py FIFO LOG BAD: for a keeper case run with its log as JSON
(CASEJson in tests/keep/case.sh): reads the keeper's lines from FIFO, each
writer in turn, and writes each into LOG as the text format gives it, so
that the case's checks read the same lines in both formats, and as it came
into LOG.json; both start anew with each writer, as a keeper's standard
error does. A line that is not one JSON object of UTF-8 with its time,
level, message and the fields of its kind goes into BAD instead, for the
case to fail on."""
import json
import re
import sys

fifo, logPath, badPath = sys.argv[1:4]
TIME = re.compile(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.\d{3}Z")
# The fields each kind of line gives beside its words.
FIELDS = {"mended ": ("cause", "levels", "controllers", "runs"), "cannot mend ": ("cgroup", "report"),
          "cannot read what ": ("cgroup", "report")}


def problem(line):
    """Returns what is wrong with the decoded `line`, or None."""
    if not isinstance(line, dict) or not TIME.fullmatch(str(line.get("time"))):
        return "no RFC 3339 time to the millisecond"
    if line.get("level") not in ("info", "warning", "error") or not isinstance(line.get("message"), str):
        return "no level or message"
    for start, fields in FIELDS.items():
        if line["message"].startswith(start) and any(f not in line for f in fields):
            return f"a line '{start}...' without all of {fields}"
    return None


def asText(message):
    """The message as the text gives it: a byte that is not UTF-8 as itself, not \\xHH."""
    out = bytearray()
    i = 0
    raw = message.encode()
    while i < len(raw):
        if raw[i:i + 2] == b"\\\\":
            out += b"\\\\"
            i += 2
        elif raw[i:i + 2] == b"\\x" and re.fullmatch(rb"[89a-f][0-9a-f]", raw[i + 2:i + 4]):
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


while True:
    with open(fifo, "rb") as source, open(logPath, "wb", buffering=0) as log, \
            open(logPath + ".json", "wb", buffering=0) as raw:
        for text in source:
            try:
                line = json.loads(text.decode("utf-8"))
                wrong = problem(line)
            except ValueError as err:
                wrong = str(err)
            if wrong:
                with open(badPath, "ab") as bad:
                    bad.write(f"{wrong}: ".encode() + text)
                continue
            raw.write(text)
            stamp = TIME.fullmatch(line["time"]).group(1) + "Z"
            log.write(stamp.encode() + b" cgpropagate-keep: " + asText(line["message"]) + b"\n")
