#!/usr/bin/env python3
"""Reads a file written by trelk-io record with readers that are not ours
(python's csv and json modules, sigrok-cli for the value change dump) and
prints what they read, one normalised line per event, for the test to check.

  read_record.py csv|jsonl FILE  ->  EVENT CHANNEL LEVEL DELTA_US STATE REASON INPUTS
  read_record.py vcd FILE        ->  CHANNEL LEVEL TIME_US   (each change sigrok saw)
"""
import csv
import json
import subprocess
import sys

# sigrok-cli turns the dump into samples; one sample each 100 us is plenty
# for lines that come every 10 ms or more.
VCD_DOWNSAMPLE = 100


def show(event, channel, level, delta, state, reason, inputs):
    print(" ".join(str(v) if v not in (None, "") else "-"
                   for v in (event, channel, level, delta, state, reason, inputs)))


def read_csv(path):
    with open(path, newline="") as f:
        for row in csv.DictReader(f, strict=True):
            show(row["event"], row["channel"], row["level"], row["delta_us"],
                 row["state"], row["reason"], row["inputs"])


def read_jsonl(path):
    with open(path) as f:
        for line in f:
            o = json.loads(line)
            show(o["event"], o.get("channel"), o.get("level"), o.get("delta_us"),
                 o.get("state"), o.get("reason"), o["inputs"])


def read_vcd(path):
    out = subprocess.run(
        ["sigrok-cli", "-i", path, "-I", "vcd:downsample=%d" % VCD_DOWNSAMPLE,
         "-O", "csv:header=false:label=channel"],
        capture_output=True, text=True, check=True).stdout
    names = None
    last = None
    sample = 0
    for line in out.splitlines():
        if not line or line.startswith(";") or line.startswith("META"):
            continue
        fields = line.split(",")
        if names is None:
            names = fields
            continue
        if last is not None:
            for name, old, new in zip(names, last, fields):
                if old != new:
                    print(name, new, sample * VCD_DOWNSAMPLE)
        last = fields
        sample += 1


{"csv": read_csv, "jsonl": read_jsonl, "vcd": read_vcd}[sys.argv[1]](sys.argv[2])
