#!/usr/bin/python3
"""How long gdb's `next` takes over the firmware's busy waits on the emulated chip (not a test:
wall time). Each session stops at a line in gdb-multiarch and times `next` inside gdb: over
`CyDelay(100)` in the loop, and over the ready wait (`wait_until_ready();` in read(): the first
`next` from the breakpoint in the inlined wait reaches its call, the second steps over it, the
one timed). Prints the lowest, median and highest of N sessions and the line each landed on.

    bench/gdb_next.py [--repeat N] [build/host-release/tools/pondus-emu/pondus-emu]
                      [build/device/pondus.elf]
"""

import argparse
import os
import re
import statistics
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "emu", "gdb"))

import gdb_support  # noqa: E402
from gdb_support import Emulator, gdb_batch, values  # noqa: E402


def line_of(path, text):
    with open(os.path.join(ROOT, path)) as f:
        for n, line in enumerate(f, 1):
            if text in line:
                return n
    raise SystemExit("gdb_next: %s holds no %r" % (path, text))


TIMED = ["python import time; t0 = time.monotonic()", "next",
         "python print('VAL us=%d' % int((time.monotonic() - t0) * 1e6))", "frame"]


def session(before):
    with Emulator(["--seconds", "1000"], report=False) as emu:
        out = gdb_batch(emu.port, before + TIMED + ["kill"], timeout=900)
        emu.wait(60)
    v = values(out)
    if "us" not in v:
        raise SystemExit("gdb_next: the timed next did not finish:\n" + out)
    landed = re.findall(r"(?m)^#0\s+(.*)$", out)
    return v["us"] / 1e6, landed[-1] if landed else "?"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("emu", nargs="?", default=os.path.join(ROOT, "build", "host-release", "tools",
                                                           "pondus-emu", "pondus-emu"))
    ap.add_argument("elf", nargs="?", default=os.path.join(ROOT, "build", "device", "pondus.elf"))
    a = ap.parse_args()
    gdb_support.EMU, gdb_support.ELF = a.emu, a.elf
    delay = line_of("app/main.cpp", "CyDelay(100);")
    wait = line_of("hx711/hx711.cpp", "wait_until_ready();")
    cases = [("next over CyDelay(100)", ["break main.cpp:%d" % delay, "continue", "delete"]),
             ("next over the ready wait",
              ["break hx711.cpp:%d" % wait, "continue", "continue", "delete", "next"])]
    for name, before in cases:
        runs = [session(before) for _ in range(a.repeat)]
        times = sorted(t for t, _ in runs)
        print("%s: %.3f / %.3f / %.3f s (lowest / median / highest of %d), landed at %s"
              % (name, times[0], statistics.median(times), times[-1], a.repeat, runs[0][1]))


if __name__ == "__main__":
    main()
