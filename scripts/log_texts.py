#!/usr/bin/env python3
"""Lists every log text of the adapter (src/) with the level it is written at,
grouped by package, as the Markdown table of docs/compatibility.md.

  scripts/log_texts.py                 prints the table
  scripts/log_texts.py --check FILE    exits 1, with a diff, when the table in
                                       FILE differs from the code
  scripts/log_texts.py --write FILE    puts the table into FILE

The table sits in FILE between the lines BEGIN and END below. A text is
shown as written in the source: "\\n" is the line break the line ends with,
%s and %d are filled in when the line is written. Every text is kept as
operators read and grep it, except those in ADDED: lines this adapter writes
beside the kept ones, for a behaviour mended or added."""
import argparse
import difflib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

BEGIN = "<!-- log-texts:begin (scripts/log_texts.py --write docs/compatibility.md) -->"
END = "<!-- log-texts:end -->"

LITERAL = r'"((?:[^"\\]|\\.)*)"'
LEVELS = {"Panic": "panic", "Fatal": "fatal", "Error": "error", "Warn": "warning", "Info": "info",
          "Debug": "debug", "Trace": "trace"}

# Where a log text is written: the call, or the place that hands the text to
# a call that writes it (a driver's check table, a query builder, a range).
PATTERNS = [
    (re.compile(r"\b(Error|Warn|Info|Debug|Trace)f\(\s*" + LITERAL), None),
    (re.compile(r"\bLogf\(\s*(?:log::)?Level::(\w+)\s*,\s*" + LITERAL), None),
    # BreakerTemplate::makeQuery logs the frame it made with this format.
    (re.compile(r"\bmakeQuery\(\s*" + LITERAL), "Warn"),
    # crcCheck logs a foreign slave address with the driver's format.
    (re.compile(r"\.addrWarning\s*=\s*" + LITERAL), "Warn"),
    # ParseDeviceAddress logs an address out of the driver's range.
    (re.compile(r"\bkAddrRangeWarning\d+\s*=\s*" + LITERAL), "Warn"),
    (re.compile(r"\bAddressRange\s+\w+\s*\{[^{}]*?" + LITERAL), "Warn"),
    (re.compile(r"\bkDroppedLinesText\s*=\s*" + LITERAL), "Warn"),
]
# The HTTP server's warn lines are built by concatenation.
WARN_LINE = re.compile(r"\bwarnLine\(")

# Lines this adapter writes beside the kept ones.
ADDED = {
    "%s failed: %s",
    "task failed: %s",
    "invariant broken at %s:%d: %s",
    "log output stalled, dropped %d lines",
    "client :%s reconnection failed: %s, next attempt in %s",
    "client :%s protocol error: %s, connection ended",
    "client :%s lost its connection: %s",
    "msg of topic:%s is too large, %d bytes (at most %d), drop it",
    "inbound backlog of client:%s is full (%d messages), drop msg:%s, %d bytes",
    "mqtt message handler failed: %s",
    "http: accepting a connection failed: %s",
    "http: the handler of %s failed: %s",
    "http: rendering a page failed: %s",
    "http: making a stream's greeting failed: %s",
    "http: out of file descriptors (…): accepting stops until a connection closes, retried every second",
    "http: the open-file limit leaves room for … connections on …, not …",
    "http: listening on …, every address of the host: … can be reached from the network, with no login and no TLS",
    "send msg to dev:%s failed: %s",
    "poll cycle of dev:%s failed: %s",
    "poll outcome queue of dev:%s is full, drop outcome of rf:%d",
    "sendGetRFStatus recv panic info now %s\\n",
    "answer queue of res index:%d of dev:%s is full, drop answer",
    "reading of %d value bytes is out of range",
}


def package_of(path):
    return str(path.parent.relative_to(SRC))


def concatenation(text, start):
    """The argument of the call opening at `start`, its string literals kept
    and everything else between them shown as an ellipsis."""
    depth, i = 1, start
    while depth and i < len(text):
        if text[i] == '"':
            i = re.compile(LITERAL).match(text, i).end()
            continue
        depth += {"(": 1, ")": -1}.get(text[i], 0)
        i += 1
    argument = text[start:i - 1]
    pieces = re.split(LITERAL, argument)
    shown = ""
    for k, piece in enumerate(pieces):
        if k % 2:
            shown += piece
        elif piece.strip(" \n+") and shown:
            shown += "…"
    return shown


def log_texts():
    """(package, level, text, file) for each place a log text is written, in
    file and line order."""
    found = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        text = path.read_text()
        places = []
        for pattern, fixed in PATTERNS:
            for match in pattern.finditer(text):
                level = fixed or match.group(1)
                places.append((match.start(), LEVELS[level], match.groups()[-1]))
        for match in WARN_LINE.finditer(text):
            if text[match.end():].lstrip().startswith('"'):
                places.append((match.start(), LEVELS["Warn"], concatenation(text, match.end())))
        for _, level, message in sorted(places):
            found.append((package_of(path), level, message, path.name))
    return found


def table():
    rows = {}
    for package, level, message, name in log_texts():
        files = rows.setdefault(package, {}).setdefault((level, message), [])
        if name not in files:
            files.append(name)
    out = [BEGIN]
    for package in sorted(rows):
        out += ["", f"#### `{package}`", "", "| level | text | written in | kept or added |", "|---|---|---|---|"]
        for (level, message), files in rows[package].items():
            shown = message.replace("|", "\\|")
            kept = "added" if message in ADDED else "kept"
            out.append(f"| {level} | `{shown}` | {', '.join(files)} | {kept} |")
    out += ["", END]
    return "\n".join(out) + "\n"


def in_file(path):
    text = path.read_text()
    begin, end = text.find(BEGIN), text.find(END)
    if begin < 0 or end < 0:
        sys.exit(f"{path}: no table between {BEGIN} and {END}")
    return text, begin, end + len(END) + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", type=pathlib.Path, metavar="FILE")
    parser.add_argument("--write", type=pathlib.Path, metavar="FILE")
    args = parser.parse_args()
    made = table()
    if args.write:
        text, begin, end = in_file(args.write)
        args.write.write_text(text[:begin] + made + text[end:])
    elif args.check:
        text, begin, end = in_file(args.check)
        written = text[begin:end]
        if written != made:
            sys.stdout.writelines(difflib.unified_diff(written.splitlines(True), made.splitlines(True),
                                                       str(args.check), "the code"))
            return 1
    else:
        sys.stdout.write(made)
    return 0


if __name__ == "__main__":
    sys.exit(main())
