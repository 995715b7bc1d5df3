"""trelk-bench's Python side (bench/PythonBench.cpp): a script as a test
engineer writes one, on COM1 of TRELK_DEVICE_DIR. Commands on stdin:
  wait BITS    prints "ready", waits until the inputs are BITS, then prints
               "seen NS" (time.monotonic_ns() as wait_for returned)
  silent S     waits until the unit has gone silent, prints "waiting", waits
               S seconds for a line that does not come, prints "done"
"""
import sys
import time

import trelk

unit = trelk.Unit(port=1)
print("open", flush=True)
for command in sys.stdin:
    word, value = command.split()
    if word == "wait":
        print("ready", flush=True)
        unit.wait_for(value, timeout=5)
        print("seen", time.monotonic_ns(), flush=True)
    elif word == "silent":
        unit.wait_state("down", timeout=5)
        print("waiting", flush=True)
        try:
            unit.wait_state("normal", timeout=float(value))
        except trelk.Timeout:
            pass
        print("done", flush=True)
unit.close()
