#!/usr/bin/env python3
"""The debug image (preset device-debug, build/device-debug): built without optimisation, it still
keeps every timing rule of the HX711 on the emulated chip, prints what the product image prints,
and a debugger sees its locals and arguments.

In a scratch copy of the source tree (links to its files, a build folder of its own), the preset
configures and builds the image; then, for each scenario, pondus-emu runs it and the product image
(the run fails on any broken timing rule, a power-down or a refused access) and the two consoles
must be the same bytes; last, gdb-multiarch steps through a conversion read on the debug image and
no local or argument it prints may be "<optimized out>".

usage: debug_image.py SOURCE_DIR WORK_DIR PONDUS_EMU PRODUCT_ELF GDB
"""
import pathlib
import re
import socket
import subprocess
import sys

from variant_presets import scratch_tree

SCENARIOS = [
    ["--readings", "3"],
    ["--rate", "80", "--readings", "3"],                     # conversions 8 times as often
    ["--weight", "0@0s,0@1s,5@1.5s,5@9s", "--readings", "12"],  # a load put on
]

GDB_SCRIPT = """set pagination off
set confirm off
target remote 127.0.0.1:{port}
break read_average
continue
next
next
info args
info locals
break read()
continue
next
next
next
next
info locals
kill
"""


def emulated(emu, elf, args):
    return subprocess.run([emu, "--image", str(elf)] + args, capture_output=True, timeout=240)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def locals_seen(emu, elf, gdb, work):
    """gdb's output of a session that prints read_average's and read's locals."""
    server = subprocess.Popen([emu, "--image", str(elf), "--gdb", "0", "--readings", "1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        # The server says which port it took, on stderr, before anything else.
        line = server.stderr.readline().decode(errors="replace")
        port = re.search(r"GDB server on [0-9.]+:(\d+)", line)
        if not port:
            return "no GDB server: " + line
        script = work / "locals.gdb"
        script.write_text(GDB_SCRIPT.format(port=port.group(1)))
        done = subprocess.run([gdb, "-nx", "-batch", "-x", str(script), str(elf)],
                              capture_output=True, text=True, timeout=120)
        return done.stdout + done.stderr
    finally:
        server.kill()
        server.wait()
        server.stderr.close()


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    work = pathlib.Path(sys.argv[2]).resolve()
    emu, product, gdb = sys.argv[3], pathlib.Path(sys.argv[4]), sys.argv[5]
    tree = scratch_tree(source, work)
    failures = []

    for args in (["--preset", "device-debug"], ["--build", "--preset", "device-debug", "-j2"]):
        done = subprocess.run(["cmake", *args], cwd=tree, capture_output=True, text=True,
                              timeout=600)
        if done.returncode != 0:
            print(f"cmake {' '.join(args)} failed:\n{done.stdout[-2000:]}{done.stderr[-2000:]}",
                  file=sys.stderr)
            return 1
    elf = tree / "build" / "device-debug" / "pondus.elf"

    for args in SCENARIOS:
        debug, release = emulated(emu, elf, args), emulated(emu, product, args)
        name = " ".join(args)
        if debug.returncode != 0:
            failures.append(f"{name}: the debug image's run failed: "
                            f"{debug.stderr.decode(errors='replace')[-600:]}")
        if release.returncode != 0:
            failures.append(f"{name}: the product image's run failed (exit {release.returncode})")
        if debug.stdout != release.stdout:
            failures.append(f"{name}: the consoles differ ({len(debug.stdout)} against "
                            f"{len(release.stdout)} bytes)")

    out = locals_seen(emu, elf, gdb, work)
    for wanted in ("times = 10", "sum = ", "bit = ", "byte = ", "count = "):
        if wanted not in out:
            failures.append(f"gdb did not print {wanted!r}")
    if "<optimized out>" in out:
        failures.append("gdb printed <optimized out>")
    if failures:
        failures.append("gdb said:\n" + out)

    for f in failures:
        print("debug_image: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
