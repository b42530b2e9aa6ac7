#!/usr/bin/env python3
"""The report's max_rss_kb is the tool's own peak memory, not that of the program that started it:
pondus-sim started by a process that holds 256 MiB reports well under it (the kernel's
ru_maxrss, which the report used to give, keeps the forked parent's peak across exec).

    report_memory.py PONDUS_SIM"""

import json
import os
import subprocess
import sys
import tempfile

HELD_MIB = 256


def main():
    sim = sys.argv[1]
    held = bytearray(HELD_MIB << 20)
    for i in range(0, len(held), 4096):  # resident, page by page
        held[i] = 1
    with tempfile.TemporaryDirectory() as work:
        report = os.path.join(work, "report.json")
        subprocess.run([sim, "--readings", "1", "--report", report], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        with open(report) as f:
            kb = json.load(f)["max_rss_kb"]
    if not 0 < kb < (HELD_MIB << 10) // 2:
        print(f"pondus-sim reported max_rss_kb {kb} with its parent holding {HELD_MIB} MiB",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
