#!/usr/bin/env python3
"""Reads what trelk-io printed for several units and names the unit of each
line, with readers that are not ours where the format has one (python's json
and csv modules): a line that does not parse fails the run.

  unit_lines.py KIND FILE  ->  PORT per line of FILE (complete lines only)

KIND: get-text, watch-text, record-text, selftest-text (its header line is
skipped), json (JSON Lines, each object's "port"), csv (record's CSV).
"""
import csv
import io
import json
import re
import sys

TIME = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"
BITS = r"[01]{8}"
TEXT = {
    "get-text": re.compile(r"^(\S+) +%s$" % BITS),
    "watch-text": re.compile(
        r"^(\S+) +%s  (first |inputs|down  |normal) (normal|down  ) (%s|--------)$"
        % (TIME, BITS)),
    "record-text": re.compile(
        r"^%s  (\S+) +(in[1-8] +[01]  (first|\+\d+\.\d{3} ms)|line  (normal %s|down +\S+|failed +\S+))$"
        % (TIME, BITS)),
    "selftest-text": re.compile(
        r"^(\S+) +((all|[1-8]) +(all|[1-8]) +[01x]{8} +(%s|-) +(%s|-) +(PASS|FAIL)(  .+)?"
        r"|(PASS|FAIL)( \(.+\))?)$" % (BITS, BITS)),
}
SELFTEST_HEADER = re.compile(r"^port +output +input +expected +seen +off +verdict$")


def complete_lines(path):
    with open(path, newline="") as f:
        text = f.read()
    # A line still being written has no end yet: it is not counted.
    return text[:text.rfind("\n") + 1].splitlines()


def fail(number, line):
    sys.exit("line %d does not parse: %r" % (number, line))


def main(kind, path):
    lines = complete_lines(path)
    if kind == "json":
        for n, line in enumerate(lines, 1):
            try:
                print(json.loads(line)["port"])
            except (ValueError, KeyError, TypeError):
                fail(n, line)
        return
    if kind == "csv":
        reader = csv.DictReader(io.StringIO("\n".join(lines) + "\n"), strict=True)
        for row in reader:
            if None in row or row.get("port") in (None, ""):
                fail(reader.line_num, row)
            print(row["port"])
        return
    pattern = TEXT[kind]
    for n, line in enumerate(lines, 1):
        if kind == "selftest-text" and n == 1 and SELFTEST_HEADER.match(line):
            continue
        m = pattern.match(line)
        if not m:
            fail(n, line)
        print(m.group(1))


main(sys.argv[1], sys.argv[2])
