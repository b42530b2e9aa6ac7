#!/usr/bin/env python3
"""Long load-cell runs through both builds: pondus-sim and pondus-emu on the same scenarios, each
a minute of device time (or --seconds) with a moving load and noise, their console bytes
compared. Prints how many differ and where, and each run that failed on either side. A benchmark
of the builds' agreement over runs far longer than scripts/diff-builds' generated scenarios;
not a test.

    python3 bench/diff_long_runs.py [--count 10] [--seconds 60] [--rate 80] [--seed 1] [--jobs 4]
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def scenario(rng, seconds, rate):
    """A load put on and moved about after the tare, with noise, for `seconds`."""
    points, t = ["0@0s", "0@2s"], 2.0
    while t < seconds:
        t += rng.uniform(1.0, 10.0)
        points.append("%g@%gs" % (round(rng.uniform(-2.0, 15.0), 3), round(min(t, seconds), 2)))
    return ["--rate", str(rate), "--seconds", str(seconds), "--weight", ",".join(points),
            "--noise", str(rng.choice([5, 40, 200])), "--seed", str(rng.randrange(1, 1 << 31))]


def run(cmd):
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=3600)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace").strip()


def compare(opts, args):
    sim = run([opts.sim] + args)
    emu = run([opts.emu, "--image", opts.image] + args)
    line = None
    if sim[1] != emu[1]:
        n = next((i for i in range(min(len(sim[1]), len(emu[1]))) if sim[1][i] != emu[1][i]),
                 min(len(sim[1]), len(emu[1])))
        line = sim[1][:n].count(b"\n") + 1
    return args, sim, emu, line


def main():
    build = os.path.join(ROOT, "build")
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--count", type=int, default=10)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--rate", type=int, default=80, choices=[10, 80])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--sim", default=os.path.join(build, "host-release/tools/pondus-sim/pondus-sim"))
    ap.add_argument("--emu", default=os.path.join(build, "host-release/emu/pondus-emu"))
    ap.add_argument("--image", default=os.path.join(build, "device/pondus.elf"))
    opts = ap.parse_args()
    rng = random.Random(opts.seed)
    scenarios = [scenario(rng, opts.seconds, opts.rate) for _ in range(opts.count)]
    differ = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
        for args, sim, emu, line in pool.map(lambda a: compare(opts, a), scenarios):
            lines = sim[1].count(b"\n")
            if line is not None:
                differ += 1
                print("differ at line %d of %d: %s" % (line, lines, " ".join(args)))
            for name, (status, _, err) in (("pondus-sim", sim), ("pondus-emu", emu)):
                if status != 0:
                    failed += 1
                    print("%s exit %s: %s: %s" % (name, status, " ".join(args), err[:300]))
    print("%d runs of %g s at %d SPS from seed %d: %d differ, %d run(s) failed on a side"
          % (opts.count, opts.seconds, opts.rate, opts.seed, differ, failed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
