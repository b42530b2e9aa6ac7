#!/usr/bin/python3
"""pondus-log --calibrate over many simulated benches with a fault (not a test: a sweep whose
figures go to docs/workbench.md).

    bench/calibration_sweep.py [--seeds N] [--jobs J] [--sim PONDUS_SIM] [--log PONDUS_LOG]

For every fault kind, N seeds (default 200) of pondus-sim, each stream calibrated by
pondus-log. A run is
  right    exit 0 and the factor within 4 of its stated standard errors of the cell's,
  wrong    exit 0 and the factor further off (never acceptable),
  refused  exit 1 and the reason on stderr (tallied by its first words).
Of the right ones, z = (factor - truth) / stated error: its mean (about 0 when the factor has no
bias), its spread (about 1 when the stated error is honest) and the largest.

Fault kinds (and a control):
  clean          no fault: the glitch bench without its glitches
  glitch         slipped bits (--glitch-rate 0.0005) on a -80000 cell, 2 kg from 5 s on
  mass-in-tare   2 kg put on during the tare: starting between 0 and 1.1 s, over 0.05 to 0.5 s
  drift          a zero drifting -5 to +5 kg/h on a 150000 cell with noise 300; even seeds the
                 default profile (1.25 kg from 4 to 8 s, empty again from 10 s), odd seeds
                 1.25 kg from 4 s to the end (the zero before the load only)
The seed picks the simulator's noise and, for mass-in-tare and drift, the profile's figures.
"""

import argparse
import concurrent.futures
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def scenario(kind, seed):
    """pondus-sim's arguments, the mass and the cell's counts per kg."""
    rng = random.Random(f"{kind}-{seed}")
    if kind == "clean":
        return (["--counts-per-kg", "-80000", "--noise", "40",
                 "--weight", "0@0s,0@4s,2@5s,2@20s", "--seconds", "20"], 2.0, -80000.0)
    if kind == "glitch":
        return (["--counts-per-kg", "-80000", "--noise", "40", "--glitch-rate", "0.0005",
                 "--weight", "0@0s,0@4s,2@5s,2@20s", "--seconds", "20"], 2.0, -80000.0)
    if kind == "mass-in-tare":
        start = rng.uniform(0.0, 1.1)
        end = start + rng.uniform(0.05, 0.5)
        profile = f"0@0s,0@{start:.3f}s,2@{end:.3f}s,2@20s"
        return (["--counts-per-kg", "-80000", "--noise", "40", "--weight", profile,
                 "--seconds", "20"], 2.0, -80000.0)
    if kind == "drift":
        drift = rng.uniform(-5.0, 5.0)
        args = ["--counts-per-kg", "150000", "--noise", "300", "--drift", f"{drift:.3f}"]
        if seed % 2 == 1:
            args += ["--weight", "0@0s,0@2s,1.25@4s,1.25@16s", "--seconds", "16"]
        return (args, 1.25, 150000.0)
    raise ValueError(kind)


def run_one(sim, log, kind, seed, work):
    args, mass, truth = scenario(kind, seed)
    stream = os.path.join(work, f"{kind}-{seed}.txt")
    with open(stream, "wb") as out:
        s = subprocess.run([sim, *args, "--seed", str(seed)], stdout=out, stderr=subprocess.PIPE)
    if s.returncode != 0:
        raise RuntimeError(f"pondus-sim {' '.join(args)} --seed {seed}: {s.stderr.decode()}")
    r = subprocess.run([log, stream, "--calibrate", f"{mass:g}"], capture_output=True, text=True)
    os.unlink(stream)
    if r.returncode == 1:
        reason = r.stderr.split("--calibrate: ", 1)[-1].strip()
        return ("refused", short_reason(reason), None)
    if r.returncode != 0:
        raise RuntimeError(f"pondus-log exit {r.returncode}: {r.stderr}")
    m = re.search(r"counts per kg\s+(-?[0-9.]+) \+- ([0-9.]+)", r.stdout)
    if not m:
        raise RuntimeError(f"no factor in: {r.stdout}")
    k, u = float(m.group(1)), float(m.group(2))
    z = (k - truth) / u if u > 0 else float("inf")
    return ("right" if abs(z) <= 4 else "wrong", f"{k:.1f} +- {u:.1f}", z)


def short_reason(reason):
    for words in ("the tare is glitched", "the start-up is unsteady", "the zero drifts beyond",
                  "the load never settled", "no settled stretch with a load",
                  "on both sides of the zero", "follow no split", "no zero", "no reading line"):
        if words in reason:
            return words
    return reason[:60]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--seeds", type=int, default=200)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--sim", default=os.path.join(ROOT, "build/host-release/tools/pondus-sim/pondus-sim"))
    p.add_argument("--log", default=os.path.join(ROOT, "build/host-release/tools/pondus-log/pondus-log"))
    p.add_argument("--kinds", default="clean,glitch,mass-in-tare,drift")
    a = p.parse_args()
    failed = False
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        print(f"| fault | seeds | right | refused (reason: runs) | wrong | z of the right: mean, sd, largest |")
        print("|---|---|---|---|---|---|")
        for kind in a.kinds.split(","):
            seeds = range(1, a.seeds + 1)
            results = list(pool.map(lambda s: (s, run_one(a.sim, a.log, kind, s, work)), seeds))
            right = [z for _, (o, _, z) in results if o == "right"]
            wrong = [(s, what) for s, (o, what, _) in results if o == "wrong"]
            reasons = {}
            for _, (o, what, _) in results:
                if o == "refused":
                    reasons[what] = reasons.get(what, 0) + 1
            spread = (f"{statistics.mean(right):+.2f}, {statistics.pstdev(right):.2f}, "
                      f"{max(abs(z) for z in right):.2f}" if len(right) > 1 else "-")
            refused = "; ".join(f"{w}: {n}" for w, n in sorted(reasons.items(), key=lambda x: -x[1]))
            print(f"| {kind} | {len(results)} | {len(right)} | {sum(reasons.values())} "
                  f"({refused or 'none'}) | {len(wrong)} | {spread} |")
            for s, what in wrong:
                print(f"  WRONG: {kind} seed {s}: {what}", file=sys.stderr)
            failed = failed or bool(wrong)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
