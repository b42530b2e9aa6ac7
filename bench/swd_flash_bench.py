#!/usr/bin/env python3
"""How long OpenOCD takes to program and verify the image on the emulated board: starts
pondus-emu --swd-probe (flash erased), then runs scripts/flash --emulated N times
(program, verify, reset; the first on erased flash, the others over the image) and prints the
wall time of each, with the lowest, median and highest. Not a test.

    bench/swd_flash_bench.py [--runs N] [EMU]     (EMU: build/host-release/tools/pondus-emu/pondus-emu)
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "emu", "swd"))
import probe_support  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("emu", nargs="?",
                    default=os.path.join(ROOT, "build", "host-release", "tools", "pondus-emu",
                                         "pondus-emu"))
    args = ap.parse_args()
    hex_path = os.path.join(ROOT, "build", "device", "pondus.hex")
    size = os.path.getsize(os.path.join(ROOT, "build", "device", "pondus.bin"))
    with tempfile.TemporaryDirectory() as d:
        link = os.path.join(d, "swd-probe")
        emu = subprocess.Popen([args.emu, "--swd-probe", link, "--readings", "1"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            probe_support.wait_for(lambda: os.path.islink(link), 20, "probe link")
            times = []
            for n in range(args.runs):
                t0 = time.monotonic()
                p = subprocess.run([os.path.join(ROOT, "scripts", "flash"), "--emulated",
                                    "--line", link, hex_path], capture_output=True, cwd=ROOT)
                t = time.monotonic() - t0
                out = (p.stdout + p.stderr).decode(errors="replace")
                if p.returncode != 0 or "Verified OK" not in out:
                    raise SystemExit("scripts/flash --emulated failed:\n" + out)
                times.append(t)
                print("run %d: %.2f s" % (n + 1, t))
        finally:
            emu.terminate()
            emu.wait()
    print("program + verify + reset of %d bytes: lowest %.2f s, median %.2f s, highest %.2f s "
          "(%d runs)" % (size, min(times), statistics.median(times), max(times), len(times)))


if __name__ == "__main__":
    main()
