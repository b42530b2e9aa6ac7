#!/usr/bin/python3
"""The GDB server's memory over a long session (not a test: it takes minutes). A raw client
alternates continues to a breakpoint and single steps, the pattern of a debugger stepping
through a loop, with the breakpoint taken out at every stop and put back before the next
continue as gdb does, and the server's resident memory (VmRSS) is sampled as it goes. A bounded
server stays flat: the report gives the first and last samples and the largest.

    bench/gdb_memory.py [--alternations N] [--samples K] [build/host-release/tools/pondus-emu/pondus-emu]
                        [build/device/pondus.elf]
"""

import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "emu", "gdb"))

import gdb_support  # noqa: E402
from gdb_support import Emulator, packet  # noqa: E402


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SystemExit("gdb_memory: no VmRSS for %d" % pid)


def symbol(elf, name):
    out = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16) & ~1
    raise SystemExit("gdb_memory: no symbol %s in %s" % (name, elf))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--alternations", type=int, default=100000)
    ap.add_argument("--samples", type=int, default=20)
    ap.add_argument("emu", nargs="?", default=os.path.join(ROOT, "build", "host-release", "tools",
                                                           "pondus-emu", "pondus-emu"))
    ap.add_argument("elf", nargs="?", default=os.path.join(ROOT, "build", "device", "pondus.elf"))
    a = ap.parse_args()
    gdb_support.EMU, gdb_support.ELF = a.emu, a.elf
    at = symbol(a.elf, "_Z12PD_SCK_Writeh")  # called 25 or more times a conversion
    every = max(1, a.alternations // a.samples)
    samples = []
    with Emulator(["--seconds", "10000000"], report=False) as emu:
        c = emu.client()
        c.send(packet("QStartNoAckMode"))
        c.recv_until(lambda d: b"OK" in d)
        t0 = time.monotonic()
        for k in range(a.alternations + 1):
            if k % every == 0:
                samples.append((k, rss_kb(emu.proc.pid), time.monotonic() - t0))
                print("%7d alternations  %7d KB  %6.1f s" % samples[-1], flush=True)
            if k == a.alternations:
                break
            for request, reply in (("Z0,%x,2" % at, b"OK"), ("c", b"$T"), ("z0,%x,2" % at, b"OK"),
                                   ("s", b"$T")):
                c.send(packet(request))
                c.recv_until(lambda d: reply in d, timeout=60)
    first, last = samples[0][1], samples[-1][1]
    # The first sample is taken before the first continue: memory the run needs from its
    # start is there by the second.
    settled = samples[1][1] if len(samples) > 1 else first
    print("resident memory: %d KB at the start, %d KB after the first %d alternations, %d KB "
          "after %d (%+.1f %% from the second sample), at most %d KB"
          % (first, settled, every, last, a.alternations, 100.0 * (last - settled) / settled,
             max(s[1] for s in samples)))


if __name__ == "__main__":
    main()
