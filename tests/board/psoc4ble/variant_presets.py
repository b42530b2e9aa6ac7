#!/usr/bin/env python3
"""Variant device images live in folders of their own; build/device is always the default image.

In a scratch copy of the source tree (links to its files, a build folder of its own): a variant
asked of the device preset is refused with the preset to use instead; the variant presets
configure their own folders; and the device preset, configured after every variant and over a
build/device cache that an older tree left holding a variant, configures the default image: the
scale and the drive as the design has them, in the cache, in the generated calibration header and
in the compile flags of the image.

The commands pondus-log prints after a calibration (one mass, several masses), when it is given,
are configured there as printed and set up the image for the calibrated cell in its own folder.

usage: variant_presets.py SOURCE_DIR WORK_DIR [PONDUS_SIM PONDUS_LOG]
"""
import pathlib
import re
import shutil
import subprocess
import sys

DEFAULT_SCALE = "-96650.0"


def scratch_tree(source, work):
    """A source tree of links to `source`'s entries, without its build folder."""
    tree = work / "tree"
    shutil.rmtree(tree, ignore_errors=True)
    tree.mkdir(parents=True)
    for entry in source.iterdir():
        if entry.name != "build":
            (tree / entry.name).symlink_to(entry)
    return tree


def cmake(tree, *args):
    return subprocess.run(["cmake", *args], cwd=tree, capture_output=True, text=True, timeout=240)


def cache_value(build, name):
    text = (build / "CMakeCache.txt").read_text()
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", text, re.M)
    return found.group(1) if found else None


def strong_in_flags(build):
    """Whether any compile command of the image's units defines the strong drive."""
    commands = (build / "compile_commands.json").read_text()
    return "PONDUS_PD_SCK_STRONG_DRIVE" in commands


def configured_as(build, scale, strong):
    """What differs from a build folder configured with `scale` and the drive `strong`."""
    faults = []
    if cache_value(build, "PONDUS_SCALE") != scale:
        faults.append(f"PONDUS_SCALE {cache_value(build, 'PONDUS_SCALE')} in the cache")
    header = (build / "generated" / "app" / "calibration.h").read_text()
    if f"static_cast<float>({scale})" not in header:
        faults.append("the calibration header holds another scale")
    if strong_in_flags(build) != strong:
        faults.append("the strong drive is " + ("missing from" if strong else "in") +
                      " the compile flags")
    return faults


def calibration_commands(sim, log, work):
    """The build command each calibration of pondus-log prints, with its scale, on a simulated
    cell: (what, configure arguments, scale)."""
    runs = (("--calibrate 2", ["--counts-per-kg", "-80000", "--weight",
                               "0@0s,0@4s,2@5s,2@15s,0@16s,0@20s", "--seconds", "20",
                               "--seed", "21"], ["--calibrate", "2"]),
            ("--plan 0,1,2,0", ["--weight", "0@0s,0@8s,1@9s,1@17s,2@18s,2@26s,0@27s,0@35s",
                                "--seconds", "35"], ["--plan", "0,1,2,0"]))
    found = []
    for what, scenario, options in runs:
        stream = work / "calibration.txt"
        with open(stream, "wb") as out:
            subprocess.run([sim, *scenario], stdout=out, check=True, timeout=120)
        text = subprocess.run([log, str(stream), *options], capture_output=True, text=True,
                              check=True, timeout=120).stdout
        line = re.search(r"^  cmake (--preset \S+ -DPONDUS_SCALE=(\S+)) && cmake --build --preset "
                         r"(\S+)$", text, re.M)
        found.append((what, line.group(1).split() if line else None,
                      line.group(2) if line else None, line.group(3) if line else None))
    return found


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    work = pathlib.Path(sys.argv[2]).resolve()
    tree = scratch_tree(source, work)
    build = tree / "build"
    failures = []

    # A variant asked of the default folder: refused, naming the preset that builds it.
    for setting, preset in (("-DPONDUS_PD_SCK_STRONG_DRIVE=ON", "device-strong"),
                            ("-DPONDUS_SCALE=-80000.0", "device-scale")):
        done = cmake(tree, "--preset", "device", setting)
        if done.returncode == 0 or f"--preset {preset}" not in done.stderr:
            failures.append(f"cmake --preset device {setting}: exit {done.returncode}, "
                            f"no pointer to {preset}: {done.stderr[-400:]}")

    # The variants in their own folders.
    for args, folder, scale, strong in ((["--preset", "device-strong"], "device-strong",
                                         DEFAULT_SCALE, True),
                                        (["--preset", "device-scale", "-DPONDUS_SCALE=-80000.0"],
                                         "device-scale", "-80000.0", False)):
        done = cmake(tree, *args)
        if done.returncode != 0:
            failures.append(f"cmake {' '.join(args)} failed: {done.stderr[-400:]}")
        else:
            failures += [f"build/{folder}: {f}" for f in configured_as(build / folder, scale, strong)]

    # build/device's cache as a tree before the variant presets left it after the strong-drive
    # recipe and a calibration: the device preset still configures the default image.
    done = cmake(tree, "--preset", "device")
    if done.returncode != 0:
        failures.append(f"cmake --preset device failed: {done.stderr[-400:]}")
    else:
        cache = build / "device" / "CMakeCache.txt"
        text = cache.read_text()
        text = re.sub(r"^PONDUS_PD_SCK_STRONG_DRIVE:BOOL=.*$", "PONDUS_PD_SCK_STRONG_DRIVE:BOOL=ON",
                      text, flags=re.M)
        text = re.sub(r"^PONDUS_SCALE:STRING=.*$", "PONDUS_SCALE:STRING=-80000.0", text, flags=re.M)
        cache.write_text(text)
        done = cmake(tree, "--preset", "device")
        if done.returncode != 0:
            failures.append(f"cmake --preset device over a variant's cache failed: "
                            f"{done.stderr[-400:]}")
        else:
            failures += [f"build/device: {f}"
                         for f in configured_as(build / "device", DEFAULT_SCALE, False)]

    # What pondus-log tells a user to run after calibrating: accepted, into its own folder.
    if len(sys.argv) > 4:
        for what, args, scale, built in calibration_commands(sys.argv[3], sys.argv[4], work):
            if args is None:
                failures.append(f"pondus-log {what} printed no build command")
                continue
            done = cmake(tree, *args)
            preset = args[1]
            if done.returncode != 0:
                failures.append(f"pondus-log {what} says cmake {' '.join(args)}, which fails: "
                                f"{done.stderr[-300:]}")
            elif preset == "device" or built != preset:
                failures.append(f"pondus-log {what} builds the calibrated image with preset "
                                f"{preset} then {built}, not in a folder of its own")
            else:
                failures += [f"pondus-log {what}: build/{preset}: {f}"
                             for f in configured_as(build / preset, scale, False)]

    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
