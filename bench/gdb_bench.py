#!/usr/bin/python3
"""What the GDB server costs (not a test): a continued run under gdb against the same run
without it, a watchpoint's cost, and the latency of one single step as gdb sees it.

    bench/gdb_bench.py [build/host-release/emu/pondus-emu] [build/device/pondus.elf]

Each figure is the best of three runs, wall time, gdb's own start-up included where it says so.
"""

import os
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
os.environ.setdefault("PONDUS_EMU", sys.argv[1] if len(sys.argv) > 1 else
                      os.path.join(ROOT, "build", "host-release", "emu", "pondus-emu"))
os.environ.setdefault("PONDUS_ELF", sys.argv[2] if len(sys.argv) > 2 else
                      os.path.join(ROOT, "build", "device", "pondus.elf"))
sys.path.insert(0, os.path.join(ROOT, "tests", "gdb"))

from gdb_support import ELF, EMU, Emulator, gdb_batch  # noqa: E402


def plain(args):
    t = time.monotonic()
    subprocess.run([EMU, "--image", ELF] + args, capture_output=True, check=False)
    return time.monotonic() - t


def debugged(args, script):
    t = time.monotonic()
    with Emulator(args, report=False) as emu:
        gdb_batch(emu.port, script)
        emu.wait(900)
    return time.monotonic() - t


def best(f, *a):
    return min(f(*a) for _ in range(3))


def main():
    for args in (["--seconds", "60"], ["--seconds", "60", "--no-fast-paths"]):
        print("60 device s %-18s without gdb %6.2f s, under gdb, continue only %6.2f s"
              % (" ".join(args[2:]) or "(fast paths)", best(plain, args),
                 best(debugged, args, ["continue"])))
    args = ["--seconds", "20", "--no-fast-paths"]
    print("20 device s, no fast paths: no watchpoint %6.2f s, a watchpoint on an untouched "
          "SRAM word %6.2f s" % (best(debugged, args, ["continue"]),
                                 best(debugged, args, ["watch *(int *)0x20007000", "continue"])))
    base = best(debugged, ["--readings", "1"], ["break main", "continue", "delete", "kill"])
    steps = best(debugged, ["--readings", "1"],
                 ["break main", "continue", "delete", "stepi 2000", "kill"])
    print("single step, gdb's stepi round trip: %.2f ms" % ((steps - base) / 2000 * 1000))


if __name__ == "__main__":
    main()
