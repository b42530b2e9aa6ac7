#!/usr/bin/env python3
"""Throws random input at the emulated board's probe line (pondus-emu --swd-probe) and checks
that the board survives it: no crash, no sanitizer report, no hang, every session ends.

    tests/emu/swd/probe_fuzz.py [--seconds S] [--seed N] [EMU ELF]

Sessions, each on a fresh open of the line: random bytes; the adapter woken and then random
raw-wire commands with their operands; random SWD transfers (any request, any data, AHB-AP
accesses anywhere, DHCSR, AIRCR and the comparators written at random); a well-formed
transfer cut off at a random byte and the line dropped. A session ends when the fuzzer closes
the line or when the emulator closes it (a byte it does not speak). Every few sessions, and at
the end, a clean session must still find the adapter and read the debug port's ID."""

import argparse
import errno
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_support  # noqa: E402

SESSION_SECONDS = 10  # a session that has not ended by then is a hang
DPIDR = bytes([0x77, 0x14, 0xB1, 0x0B])
RAW_COMMANDS = [0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                0x0D] + list(range(0x10, 0x50)) + [0x60, 0x61, 0x62, 0x63, 0x80, 0x82, 0x88,
                                                   0x8A, 0x8E]
WAKE = bytes(20) + bytes([0x05, 0x63, 0x8A, 0x40, 0x40, 0x42])
SELECT_SWD = bytes([0x1F] + [0xFF] * 7 + [0x9E, 0xE7] + [0xFF] * 7 + [0x10, 0x00])


def parity(v):
    return bin(v).count("1") & 1


def request(ap, read, a):
    a2, a3 = (a >> 2) & 1, (a >> 3) & 1
    return 1 | ap << 1 | read << 2 | a2 << 3 | a3 << 4 | (ap ^ read ^ a2 ^ a3) << 5 | 1 << 7


def transfer(ap, read, a, value=0, good_parity=True):
    """The adapter's bytes for one SWD transfer, as the debugger's driver sends them."""
    if read:
        return bytes([0x10, request(ap, 1, a), 7, 7, 7, 6, 6, 6, 6, 7, 0x21])
    p = parity(value) ^ (0 if good_parity else 1)
    return bytes([0x10, request(ap, 0, a), 7, 7, 7, 7, 7, 0x14]) + value.to_bytes(4, "little") + \
        bytes([p])


INTERESTING = [0xE000EDF0, 0xE000EDF4, 0xE000EDF8, 0xE000EDFC, 0xE000ED0C, 0xE000ED30,
               0xE0002000, 0xE0002008, 0xE0001000, 0xE0001020, 0xE0001024, 0xE0001028,
               0x40100004, 0x40100008, 0x40030014, 0x40110000, 0x20000000, 0x20000104,
               0x00000000, 0x10000000, 0xF0000FE0, 0xE00FF000, 0x0FFFF000, 0x40040200]


def random_transfers(rng):
    out = bytearray(WAKE + SELECT_SWD + transfer(0, 1, 0) + transfer(0, 0, 0, 0x1E) +
                    transfer(0, 0, 8, 0) + transfer(0, 0, 4, 0x50000001))
    for _ in range(rng.randrange(1, 60)):
        k = rng.random()
        if k < 0.3:
            out += transfer(1, 0, 4, rng.choice(INTERESTING) + rng.choice([0, 0, 1, 2, 4, 0x100]))
        elif k < 0.45:
            out += transfer(1, 0, 0, 0xA2000000 | rng.randrange(0, 0x40))
        elif k < 0.6:
            value = rng.choice([0xA05F0001, 0xA05F0003, 0xA05F000D, 0xA05F0000, 0x05FA0004,
                                0x00000003, rng.getrandbits(32)])
            out += transfer(1, 0, rng.choice([0xC, 0x0, 0x4]) if k < 0.5 else 0xC, value)
        elif k < 0.8:
            out += transfer(1, 1, rng.choice([0x0, 0x4, 0xC]))
        elif k < 0.9:
            out += transfer(0, rng.randrange(2), rng.choice([0, 4, 8, 0xC]), rng.getrandbits(32),
                            rng.random() < 0.9)
        else:
            out += bytes([0x40 | rng.randrange(16)])  # the reset line, the supplies
        if rng.random() < 0.3:
            out += bytes([0x10, 0x00])
    return bytes(out)


def random_raw_wire(rng):
    out = bytearray(WAKE)
    for _ in range(rng.randrange(1, 200)):
        c = rng.choice(RAW_COMMANDS)
        out.append(c)
        if c & 0xF0 == 0x10:
            out += bytes(rng.getrandbits(8) for _ in range((c & 0xF) + 1))
        elif c & 0xF0 == 0x30:
            out.append(rng.getrandbits(8))
    return bytes(out)


def session_bytes(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 300)))
    if kind == 1:
        return random_raw_wire(rng)
    if kind == 2:
        return random_transfers(rng)
    whole = WAKE + SELECT_SWD + transfer(0, 1, 0) + transfer(1, 0, 4, 0x20000000)
    return whole[:rng.randrange(1, len(whole))]


def open_line(link):
    """The line opened raw; None when it closed under the opening (a terminal the emulator was
    replacing)."""
    try:
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as e:
        if e.errno in (errno.EIO, errno.ENOENT):
            return None
        raise
    try:
        tty.setraw(fd, termios.TCSANOW)
    except termios.error:
        os.close(fd)
        return None
    return fd


def run_session(link, data, rng):
    """Sends `data` in random pieces, reading what comes back; returns (bytes read, whether the
    emulator closed the line). Raises on a session that does not end."""
    fd = open_line(link)
    if fd is None:
        return b"", True
    got = bytearray()
    closed = False
    deadline = time.monotonic() + SESSION_SECONDS
    try:
        pos = 0
        while pos < len(data) and not closed:
            n = rng.randrange(1, 64)
            try:
                pos += os.write(fd, data[pos:pos + n])
            except BlockingIOError:
                pass
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                closed = True
            closed = drain(fd, got, 0.002) or closed
            if time.monotonic() > deadline:
                raise AssertionError("a session did not end within %s s" % SESSION_SECONDS)
        if not closed:
            closed = drain(fd, got, 0.05)
    finally:
        os.close(fd)
    return bytes(got), closed


def drain(fd, got, wait):
    """Reads what is there (waiting up to `wait` s for the first byte); True: the line closed."""
    while True:
        r, _, _ = select.select([fd], [], [], wait)
        if not r:
            return False
        try:
            chunk = os.read(fd, 4096)
        except BlockingIOError:
            return False
        except OSError as e:
            if e.errno == errno.EIO:
                return True
            raise
        if not chunk:
            return True
        got += chunk
        wait = 0


def healthy(link):
    """A clean session finds the adapter and the debug port's ID. A session opened right after
    one the emulator had not finished reading shares the line with its last bytes, and may be
    closed with it: the next one starts clean."""
    for attempt in range(5):
        if clean_session(link):
            return
    raise AssertionError("five clean sessions in a row were closed")


def clean_session(link):
    fd = open_line(link)
    if fd is None:
        return False
    try:
        got = bytearray()
        try:
            os.write(fd, WAKE + SELECT_SWD + transfer(0, 1, 0))
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            return False
        deadline = time.monotonic() + SESSION_SECONDS
        while DPIDR not in got:
            if time.monotonic() > deadline:
                raise AssertionError("the adapter no longer answers a clean session: %r" % got)
            if drain(fd, got, 0.2):
                return False
        return True
    finally:
        os.close(fd)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("emu", nargs="?", default=probe_support.EMU)
    ap.add_argument("elf", nargs="?", default=probe_support.ELF)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as d:
        link = os.path.join(d, "swd-probe")
        # The image runs (a long scenario), so sessions also meet a running core.
        proc = subprocess.Popen([args.emu, "--swd-probe", link, "--image", args.elf,
                                 "--seconds", "100000"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            probe_support.wait_for(lambda: os.path.islink(link) or proc.poll() is not None, 20,
                                   "probe link")
            sessions = closed = 0
            end = time.monotonic() + args.seconds
            while time.monotonic() < end:
                _, by_emulator = run_session(link, session_bytes(rng), rng)
                sessions += 1
                closed += by_emulator
                if proc.poll() is not None:
                    raise AssertionError("pondus-emu ended after session %d" % sessions)
                if sessions % 10 == 0:
                    healthy(link)
            healthy(link)
            proc.send_signal(signal.SIGTERM)
            _, err = proc.communicate(timeout=60)
        except BaseException:
            proc.kill()
            _, err = proc.communicate()
            sys.stderr.write(err.decode(errors="replace")[-3000:])
            raise
        text = err.decode(errors="replace")
        for bad in ("AddressSanitizer", "runtime error", "LeakSanitizer", "terminate called"):
            if bad in text:
                raise AssertionError("pondus-emu reported: " + text[-3000:])
        if proc.returncode not in (0, 1):
            raise AssertionError("pondus-emu exited with %d: %s" % (proc.returncode, text[-2000:]))
        print("probe_fuzz: %d sessions, %d closed by the emulator, seed %d, %.0f s: "
              "no crash, no hang" % (sessions, closed, args.seed, args.seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
