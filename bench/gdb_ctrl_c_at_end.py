#!/usr/bin/python3
"""Ctrl-C as the run ends, over gdb's machine interface (not a test: the moment is a race, so the
figure is a count over many sessions). Each session connects gdb-multiarch to `pondus-emu --gdb`
on a short run, sends -exec-continue and, 0 to 9 ms later, -exec-interrupt, continues to the end
if the interrupt halted the core, and counts the sessions that did not end in "exited normally"
(gdb: "Remote communication error" when the exit packet is lost).

    bench/gdb_ctrl_c_at_end.py [--sessions N] [--seconds S] [build/host-release/tools/pondus-emu/pondus-emu]
                               [build/device/pondus.elf]
"""

import argparse
import os
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "emu", "gdb"))

import gdb_support  # noqa: E402
from gdb_support import Emulator, MiSession  # noqa: E402


def stopped(mi, since, timeout=30):
    """The first *stopped record from `since` on, waiting for it if gdb has not written it yet."""
    for line in mi.records[since:]:
        if line.startswith("*stopped"):
            return line
    return mi.wait_stopped(timeout)


def session(k, seconds):
    """True when the session ended with the run's exit."""
    with Emulator(["--seconds", str(seconds)], report=False) as emu:
        mi = MiSession()
        try:
            mi.command("-gdb-set mi-async on")
            mi.command("-file-exec-and-symbols " + gdb_support.ELF)
            mi.command("-target-select remote 127.0.0.1:%d" % emu.port)
            since = len(mi.records)
            mi.command("-exec-continue")
            time.sleep(0.001 * (k % 10))
            mi.command("-exec-interrupt")
            got = stopped(mi, since)
            if "SIGINT" in got:
                since = len(mi.records)
                mi.command("-exec-continue")
                got = stopped(mi, since)
            lost = any("Remote communication error" in line for line in mi.records)
            return "exited" in got and not lost
        except AssertionError:
            return False
        finally:
            mi.close()
            emu.kill()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sessions", type=int, default=20)
    ap.add_argument("--seconds", type=float, default=0.3)
    ap.add_argument("emu", nargs="?", default=os.path.join(ROOT, "build", "host-release", "tools",
                                                           "pondus-emu", "pondus-emu"))
    ap.add_argument("elf", nargs="?", default=os.path.join(ROOT, "build", "device", "pondus.elf"))
    a = ap.parse_args()
    gdb_support.EMU, gdb_support.ELF = a.emu, a.elf
    failed = sum(not session(k, a.seconds) for k in range(a.sessions))
    print("%d of %d sessions did not end with the run's exit" % (failed, a.sessions))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
