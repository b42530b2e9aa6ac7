#!/usr/bin/python3
"""What the GDB server costs (not a test): a continued run under gdb against the same run
without it, a watchpoint's cost, and the latency of a single step and of a breakpoint hit as gdb
sees them.

    bench/gdb_bench.py [--repeat N] [build/host-release/emu/pondus-emu] [build/device/pondus.elf]

Each figure is given as the lowest, median and highest of N runs (default 5; 3 for the runs
without fast paths, which take half a minute each). The continued run is timed inside gdb, from
`continue` to "exited normally", against the run's own wall time in the report of the run
without gdb (both leave out the process's start and the image's load; gdb's start-up and
connection are not counted). Latencies are timed inside gdb over many stops, wall time per stop.
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "gdb"))

import gdb_support  # noqa: E402
from gdb_support import Emulator, gdb_batch, plain_run, values  # noqa: E402

START = "python import time; t0 = time.monotonic()"
STOP = "python print('VAL us=%d' % int((time.monotonic() - t0) * 1e6))"


def timed(args, before, timed_part, after=("kill",)):
    """Microseconds the `timed_part` of a gdb script took, timed by gdb itself."""
    with Emulator(args, report=False) as emu:
        out = gdb_batch(emu.port, list(before) + [START] + list(timed_part) + [STOP] +
                        list(after), timeout=900)
        emu.wait(900)
    v = values(out)
    if "us" not in v:
        raise SystemExit("gdb_bench: the timed part did not finish:\n" + out)
    return v["us"] / 1e6


def plain(args):
    _, report, status = plain_run(args)
    if status != 0 or report is None:
        raise SystemExit("gdb_bench: the run without gdb failed")
    return report["wall_seconds"]


def spread(xs, unit="s", scale=1.0):
    xs = sorted(x * scale for x in xs)
    return "%.3g / %.3g / %.3g %s" % (xs[0], statistics.median(xs), xs[-1], unit)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("emu", nargs="?",
                    default=os.path.join(ROOT, "build", "host-release", "emu", "pondus-emu"))
    ap.add_argument("elf", nargs="?", default=os.path.join(ROOT, "build", "device", "pondus.elf"))
    a = ap.parse_args()
    for path in (a.emu, a.elf):
        if not os.path.isfile(path):
            ap.error("no such file: %r" % path)
    gdb_support.EMU, gdb_support.ELF = a.emu, a.elf
    print("load average %.1f %.1f %.1f; lowest / median / highest of the runs"
          % os.getloadavg())

    for args, n in ((["--seconds", "60"], a.repeat),
                    (["--seconds", "60", "--no-fast-paths"], max(1, min(a.repeat, 3)))):
        name = " ".join(args)
        without = [plain(args) for _ in range(n)]
        under = [timed(args, [], ["continue"], after=[]) for _ in range(n)]
        print("%-30s without gdb %s; under gdb, continue to the end %s (median %+.1f %%)"
              % (name, spread(without), spread(under),
                 100 * (statistics.median(under) / statistics.median(without) - 1)))

    args = ["--seconds", "20", "--no-fast-paths"]
    n = max(1, min(a.repeat, 3))
    bare = [timed(args, [], ["continue"], after=[]) for _ in range(n)]
    watched = [timed(args, ["watch *(int *)0x20007000"], ["continue"], after=[])
               for _ in range(n)]
    print("--seconds 20 --no-fast-paths  continue %s; with a watchpoint on an untouched SRAM "
          "word %s" % (spread(bare), spread(watched)))

    steps = 2000
    step = [timed(["--readings", "1"], ["break main", "continue", "delete"],
                  ["stepi %d" % steps]) / steps for _ in range(a.repeat)]
    print("single step (stepi), round trip per step: %s" % spread(step, "ms", 1e3))

    hits = 500
    hit = [timed(["--readings", "10"], ["break main", "continue", "delete", "break PD_SCK_Write"],
                 ["set $i = 0", "while $i < %d" % hits, "continue", "set $i = $i + 1", "end"])
           / hits for _ in range(a.repeat)]
    print("breakpoint hit (PD_SCK_Write, a few us of device time apart), continue to the next "
          "stop: %s" % spread(hit, "ms", 1e3))


if __name__ == "__main__":
    main()
