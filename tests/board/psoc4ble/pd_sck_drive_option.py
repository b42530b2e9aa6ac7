#!/usr/bin/env python3
"""PD_SCK's strong drive as a build option: device images built with PONDUS_PD_SCK_STRONG_DRIVE.

The image built without the option and the one built with it given OFF are the same bytes; the
image built with it ON differs from them in one byte alone, PD_SCK's drive mode in the pin table
(7 to 6). On the emulated chip the strong image is safe at every corner on boards whose load
leaves the design's image at risk or failing at typical figures, and its run fails unless the
emulator is told the image's design has the strong drive (the emulator takes the drive mode from
the image).

usage: pd_sck_drive_option.py SOURCE_DIR WORK_DIR PONDUS_EMU PONDUS_SIM
"""
import json
import pathlib
import subprocess
import sys

from device_builds import image

RESISTIVE, STRONG = 7, 6  # drive modes
CODES = [0x5A3C69, 0x800000, 0x7FFFFF, 0x000001, 0xFFFFFF, 0xAAAAAA, 0x555555, 0x000000]


def run(program, args):
    return subprocess.run([program] + args, capture_output=True, timeout=240)


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    work = pathlib.Path(sys.argv[2]).resolve()
    emu, sim = sys.argv[3], sys.argv[4]
    work.mkdir(parents=True, exist_ok=True)
    failures = []

    _, default = image(source, work, "default", {})
    _, off = image(source, work, "off", {"PONDUS_PD_SCK_STRONG_DRIVE": "OFF"})
    strong_elf, strong = image(source, work, "strong", {"PONDUS_PD_SCK_STRONG_DRIVE": "ON"})
    if default != off:
        failures.append("the image with the option OFF differs from the image built without it")
    if len(strong) != len(default):
        failures.append(f"the strong image has {len(strong)} bytes against {len(default)}")
    else:
        diff = [i for i in range(len(default)) if default[i] != strong[i]]
        if len(diff) != 1 or default[diff[0]] != RESISTIVE or strong[diff[0]] != STRONG:
            failures.append("the strong image should differ in PD_SCK's drive mode alone (one "
                            f"byte, 7 -> 6); it differs at {[hex(i) for i in diff[:8]]}")

    codes = work / "codes.txt"
    codes.write_text("".join(f"0x{c:06X}\n" for c in CODES))
    ideal = run(sim, ["--codes", str(codes)])
    if ideal.returncode != 0:
        failures.append(f"pondus-sim on the pins alone failed: {ideal.stderr.decode()}")
    # The design's image is at risk on the first board and fails at typical figures on the
    # second; the strong image is safe on both.
    for board in [["--pd-sck-board-load", "20", "--dout-board-load", "20"],
                  ["--pull-ohms", "8500", "--pd-sck-board-load", "30", "--dout-board-load", "30"]]:
        report = work / "report.json"
        done = run(emu, ["--image", str(strong_elf), "--pd-sck-strong", "--codes", str(codes),
                         "--report", str(report)] + board)
        if done.returncode != 0 or done.stdout != ideal.stdout:
            failures.append(f"strong image, {' '.join(board)}: exit {done.returncode}, "
                            f"console {'equal' if done.stdout == ideal.stdout else 'differs'}: "
                            f"{done.stderr.decode()}")
            continue
        lines = json.loads(report.read_text())["timing"]["electrical"]
        slow = lines["corners"]["slow"]["sample_margin_ns_min"]
        if lines["pd_sck_drive"] != "strong" or lines["verdict"] != "safe" or slow <= 0:
            failures.append(f"strong image, {' '.join(board)}: {lines}")
        else:
            print(f"strong image, {' '.join(board)}: safe, margin {slow} ns at the slow corner")

    # Without --pd-sck-strong the emulator holds the image to the design's mode 7.
    done = run(emu, ["--image", str(strong_elf), "--codes", str(codes)])
    if done.returncode != 1 or b"pins.port2.pc" not in done.stderr:
        failures.append("the strong image passed as the design's: exit "
                        f"{done.returncode}: {done.stderr.decode()}")

    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("default and OFF images equal; ON changes PD_SCK's drive mode alone and reads "
              "loaded boards right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
