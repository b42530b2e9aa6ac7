#!/usr/bin/env python3
"""The scale as a build setting: device images built with PONDUS_SCALE.

The image built without the setting and the one built with the design's -96650.0 given
explicitly are the same bytes; an image for another scale differs from it only in the words
that hold the constant (the float's bits, little-endian); a setting that is no number, or zero,
stops the configuration with a message naming PONDUS_SCALE.

usage: scale_setting.py SOURCE_DIR WORK_DIR
"""
import pathlib
import shutil
import struct
import sys

from device_builds import configure, differing_words, image

DEFAULT = -96650.0


def float_bits(value):
    return struct.pack("<f", value)


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    work = pathlib.Path(sys.argv[2]).resolve()
    work.mkdir(parents=True, exist_ok=True)
    failures = []

    _, default = image(source, work, "default", {})
    _, explicit = image(source, work, "explicit", {"PONDUS_SCALE": "-96650.0"})
    if default != explicit:
        failures.append("the image with PONDUS_SCALE=-96650.0 differs from the default image "
                        f"at words {differing_words(default, explicit)[:8]}")

    for scale in ["-80000", "123456.5", "-2.5e5"]:
        _, other = image(source, work, "scale" + scale, {"PONDUS_SCALE": scale})
        if len(other) != len(default):
            failures.append(f"PONDUS_SCALE={scale}: {len(other)} bytes against {len(default)}")
            continue
        words = differing_words(default, other)
        if not words:
            failures.append(f"PONDUS_SCALE={scale}: the image is the default one")
        for w in words:
            if default[w:w + 4] != float_bits(DEFAULT) or other[w:w + 4] != float_bits(float(scale)):
                failures.append(f"PONDUS_SCALE={scale}: word 0x{w:x} is {other[w:w + 4].hex()} "
                                f"against {default[w:w + 4].hex()}, not the scale's bits")

    for bad in ["abc", "0", "-0.0", "1,5", ""]:
        done = configure(source, work / "bad", {"PONDUS_SCALE": bad})
        if done.returncode == 0 or "PONDUS_SCALE" not in done.stderr:
            failures.append(f"PONDUS_SCALE={bad!r} configured, or failed without naming the "
                            f"setting:\n{done.stderr}")
        shutil.rmtree(work / "bad", ignore_errors=True)

    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("default and explicit -96650.0 images equal; other scales differ only in the "
              "constant's words; bad settings refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
