"""The emulated board on its probe (pondus-emu --swd-probe LINK) and the real OpenOCD and
gdb-multiarch against it. Paths come from the environment the CTest registration sets:
PONDUS_EMU, PONDUS_ELF, PONDUS_HEX, PONDUS_BIN, GDB, OPENOCD."""

import os
import re
import select
import signal
import subprocess
import tempfile
import time

EMU = os.environ.get("PONDUS_EMU", "")
ELF = os.environ.get("PONDUS_ELF", "")
HEX = os.environ.get("PONDUS_HEX", "")
BIN = os.environ.get("PONDUS_BIN", "")
GDB = os.environ.get("GDB", "gdb-multiarch")
OPENOCD = os.environ.get("OPENOCD", "openocd")
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
# The emulated probe's interface lines, as scripts/flash and scripts/debug-board give them.
INTERFACE = ["-f", os.path.join(ROOT, "scripts", "openocd", "emulated-probe.cfg")]
TARGET = ["-f", "target/psoc4.cfg"]

ANNOUNCE = re.compile(rb"Bus Pirate SWD probe on ")


def plain_run(args):
    """The console of the run without a debugger, from the image's reset vector."""
    p = subprocess.run([EMU, "--image", ELF] + args, capture_output=True, timeout=120)
    assert p.returncode == 0, p.stderr
    return p.stdout


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %s s" % (what, timeout))
        time.sleep(0.02)


class Board:
    """pondus-emu --swd-probe LINK in the background, its console in a file."""

    def __init__(self, args, image=False):
        self.dir = tempfile.TemporaryDirectory()
        self.link = os.path.join(self.dir.name, "swd-probe")
        self.console_path = os.path.join(self.dir.name, "console.out")
        self.stdout = open(self.console_path, "wb")
        cmd = [EMU, "--swd-probe", self.link] + (["--image", ELF] if image else []) + args
        self.proc = subprocess.Popen(cmd, stdout=self.stdout, stderr=subprocess.PIPE)
        self.err = b""
        deadline = time.monotonic() + 20
        while not ANNOUNCE.search(self.err):
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                self.kill()
                raise AssertionError("pondus-emu did not announce its probe: %r" % self.err)
            r, _, _ = select.select([self.proc.stderr], [], [], left)
            if r:
                self.err += os.read(self.proc.stderr.fileno(), 4096)
        os.set_blocking(self.proc.stderr.fileno(), False)

    def env(self):
        return dict(os.environ, PONDUS_SWD_PROBE=self.link)

    def console(self):
        self.stdout.flush()
        with open(self.console_path, "rb") as f:
            return f.read()

    def stderr(self):
        try:
            while True:
                chunk = os.read(self.proc.stderr.fileno(), 65536)
                if not chunk:
                    break
                self.err += chunk
        except BlockingIOError:
            pass
        return self.err.decode(errors="replace")

    def wait_console(self, predicate, timeout=120):
        """Waits until predicate(console bytes so far) holds; returns the console."""
        wait_for(lambda: predicate(self.console()) or self.proc.poll() is not None, timeout,
                 "console as expected (so far %r)" % self.console()[-200:])
        assert self.proc.poll() is None, "pondus-emu ended: " + self.stderr()
        return self.console()

    def stop(self, timeout=60):
        """SIGTERM, as a user's Ctrl-C: (exit status, console, stderr)."""
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("pondus-emu did not end on SIGTERM")
        os.set_blocking(self.proc.stderr.fileno(), True)
        self.err += self.proc.stderr.read()
        return self.proc.returncode, self.console(), self.err.decode(errors="replace")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        self.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        self.dir.cleanup()


def openocd(board, commands, timeout=120, extra=()):
    """OpenOCD on the board's probe with the target script, running `commands` (-c each):
    (exit status, output)."""
    cmd = [OPENOCD] + list(extra) + INTERFACE + TARGET
    for c in commands:
        cmd += ["-c", c]
    p = subprocess.run(cmd, capture_output=True, timeout=timeout, env=board.env(), cwd=ROOT,
                       stdin=subprocess.DEVNULL)
    return p.returncode, (p.stdout + p.stderr).decode(errors="replace")


def intel_hex(data, base=0):
    """`data` as Intel HEX records of 16 bytes from `base` (below 64 KB), with the end record."""
    lines = []
    for off in range(0, len(data), 16):
        chunk = data[off:off + 16]
        address = base + off
        record = bytes([len(chunk), address >> 8 & 0xFF, address & 0xFF, 0]) + chunk
        lines.append(":" + record.hex().upper() + "%02X" % (-sum(record) & 0xFF))
    lines.append(":00000001FF")
    return "\n".join(lines) + "\n"
