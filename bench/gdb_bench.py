#!/usr/bin/python3
"""What the GDB server costs (not a test): a continued run under gdb against the same run
without it, a watchpoint's cost, and the latency of a single step and of a breakpoint hit as gdb
sees them.

    bench/gdb_bench.py [--repeat N] [build/host-release/tools/pondus-emu/pondus-emu] [build/device/pondus.elf]

Each figure is given as the lowest, median and highest of N runs (default 5; 3 for the runs
without fast paths, which take half a minute each). The continued run is timed inside gdb, from
`continue` to "exited normally", against the run's own wall time in the report of the run
without gdb (both leave out the process's start and the image's load; gdb's start-up and
connection are not counted). Latencies are the median over many stops: as gdb sees them (timed
inside gdb, its printing of each stop left out) and at the server alone (a raw client).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "emu", "gdb"))

import gdb_support  # noqa: E402
from gdb_support import Emulator, gdb_batch, packet, plain_run, values  # noqa: E402

START = "python import time; t0 = time.monotonic()"
STOP = "python print('VAL us=%d' % int((time.monotonic() - t0) * 1e6))"


def timed(args, before, timed_part, after=("kill",), clock=True):
    """Seconds the `timed_part` of a gdb script took, timed by gdb itself (clock=False: the
    part prints its own `VAL us=`)."""
    middle = [START] + list(timed_part) + [STOP] if clock else list(timed_part)
    with Emulator(args, report=False) as emu:
        out = gdb_batch(emu.port, list(before) + middle + list(after), timeout=900)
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
                    default=os.path.join(ROOT, "build", "host-release", "tools", "pondus-emu",
                                         "pondus-emu"))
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

    # Per stop, the median of many, timed inside gdb (its own printing left out, to_string).
    def per_stop(before, command, n, args):
        return timed(args, before, ["python\n"
                                    "import statistics, time\n"
                                    "ts = []\n"
                                    "for _ in range(%d):\n"
                                    "    t = time.monotonic()\n"
                                    "    gdb.execute(%r, to_string=True)\n"
                                    "    ts.append(time.monotonic() - t)\n"
                                    "print('VAL us=%%d' %% (statistics.median(ts) * 1e6))\n"
                                    "end" % (n, command)], clock=False)

    step = [per_stop(["break main", "continue", "delete"], "stepi", 2000, ["--readings", "1"])
            for _ in range(a.repeat)]
    print("single step, gdb's stepi: %s" % spread(step, "ms", 1e3))
    hit = [per_stop(["break main", "continue", "delete", "break PD_SCK_Write"], "continue", 500,
                    ["--readings", "10"]) for _ in range(a.repeat)]
    print("breakpoint hit, gdb's continue to the next PD_SCK_Write: %s" % spread(hit, "ms", 1e3))

    # The server alone: one packet, its stop reply, from a raw client in no-ack mode.
    for what, setup, send, n in (("s", [], "s", 5000), ("c to a breakpoint", ["Z0,%x,2"], "c", 1000)):
        xs = [raw_round_trip(setup, send, n) for _ in range(a.repeat)]
        print("server round trip, %s and its stop reply: %s" % (what, spread(xs, "us", 1e6)))


def raw_round_trip(setup, send, n):
    """The median time from a packet to its stop reply, over n of them."""
    elf_symbols = subprocess.run([os.environ.get("NM", "arm-none-eabi-nm"), gdb_support.ELF],
                                 capture_output=True, text=True, check=True).stdout
    write = next(int(line.split()[0], 16) for line in elf_symbols.splitlines()
                 if line.endswith(" _Z12PD_SCK_Writeh"))
    with Emulator(["--readings", "10"], report=False) as emu:
        c = emu.client()
        c.send(packet("QStartNoAckMode"))
        c.recv_until(lambda d: b"OK" in d)
        for p in setup:
            c.send(packet(p % write))
            c.recv_until(lambda d: b"OK" in d)
        ts = []
        for _ in range(n):
            t = time.monotonic()
            c.send(packet(send))
            c.recv_until(lambda d: b"$T05" in d)
            ts.append(time.monotonic() - t)
        c.send(packet("vKill;1"))
        c.recv_until(lambda d: b"OK" in d)
        emu.wait()
    return statistics.median(ts)

if __name__ == "__main__":
    main()
