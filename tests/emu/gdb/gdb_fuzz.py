#!/usr/bin/python3
"""Random input against pondus-emu's GDB server: raw bytes, well-formed packets of every command
with random arguments, packets cut off by a hang-up, and Ctrl-C while the core runs. After
every burst the server must answer "?" (on the same connection or a new one), and the emulator
must end only as a run ends (its exit status, no signal, no sanitizer report). A run that ends
(kill, detach, a continue to its end) is started again.

    tests/emu/gdb/gdb_fuzz.py [--seconds S] [--seed N] [EMU ELF]

CTest runs it briefly with a fixed seed (gdb.fuzz.random_input_never_brings_the_server_down).
"""

import argparse
import collections
import os
import random
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gdb_support  # noqa: E402
from gdb_support import Emulator, packet  # noqa: E402

# Addresses worth aiming at: flash, SRAM, every modelled peripheral window, and the gaps.
REGIONS = [0x0, 0x100, 0x3FFFC, 0x40000, 0x2000_0000, 0x2000_7FFC, 0x2000_8000, 0x0FFF_F000,
           0x4004_0000, 0x4004_0200, 0x4002_0000, 0x4001_0000, 0x4001_0300, 0x400B_0000,
           0x400B_FF00, 0x4010_0000, 0x4024_0000, 0x4024_0340, 0xE000_E010, 0xE000_ED00,
           0xFFFF_FFF0]
COMMANDS = ["?", "g", "qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=arm",
            "qXfer:features:read:target.xml:0,fff", "qAttached", "qC", "qfThreadInfo",
            "qsThreadInfo", "qSymbol::", "vCont?", "Hg0", "Hc-1", "T1", "!", "qOffsets",
            "qTStatus", "vMustReplyEmpty", "QNonStop:1", "vFlashErase:0,100", "bc", "bs"]
MONITOR = ["help", "time", "console", "reset", "reset halt", "", "bogus", "reset init x"]


def rand_hex(rng, digits):
    return "".join(rng.choice("0123456789abcdef") for _ in range(digits))


def address(rng):
    if rng.random() < 0.2:
        return rng.getrandbits(32)
    return (rng.choice(REGIONS) + rng.randrange(-8, 64)) & 0xFFFF_FFFF


def random_packet(rng):
    """A payload that mostly parses: the command letters the server knows, random arguments."""
    k = rng.randrange(16)
    a = address(rng)
    n = rng.choice([0, 1, 2, 3, 4, 8, 64, 4096, 100000, rng.getrandbits(32)])
    if k == 0:
        return "m%x,%x" % (a, n)
    if k == 1:
        data = bytes(rng.getrandbits(8) for _ in range(min(n, 16)))
        return "M%x,%x:%s" % (a, len(data) if rng.random() < 0.8 else n, data.hex())
    if k == 2:
        data = bytes(rng.getrandbits(8) for _ in range(rng.randrange(8)))
        esc = data.replace(b"}", b"}]").replace(b"#", b"}\x03").replace(b"$", b"}\x04")
        return b"X%x,%x:" % (a, len(data)) + esc
    if k == 3:
        return "p%x" % rng.randrange(40)
    if k == 4:
        return "P%x=%s" % (rng.randrange(40), rand_hex(rng, rng.choice([8, 8, 4, 9])))
    if k == 5:
        return "G" + rand_hex(rng, rng.choice([168, 168, 160, 0]))
    if k == 6:
        return "%s%d,%x,%x" % (rng.choice("Zz"), rng.randrange(6), a, rng.choice([2, 4, 1, 8, n]))
    if k == 7:
        return rng.choice(["s", "vCont;s", "vCont;s:1", "S05", "s%x" % a])
    if k == 8:
        return rng.choice(["c", "vCont;c", "C05", "vCont;c:1;t", "c%x" % a])
    if k == 9:
        cmd = rng.choice(MONITOR)
        return "qRcmd," + cmd.encode().hex()
    if k == 10:
        return "qXfer:features:read:%s:%x,%x" % (rng.choice(["target.xml", "x.xml", ""]),
                                                rng.getrandbits(rng.choice([4, 12, 32])), n)
    if k == 11:
        return rng.choice(COMMANDS)
    if k == 12:
        return rng.choice(["D", "D;1", "k", "vKill;1"]) if rng.random() < 0.15 else "?"
    if k == 13:
        return "QStartNoAckMode"
    if k == 14:
        return bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 40)))
    return "vCont;" + rng.choice(["", "x", "t:1", "C", "s:", "c:zz"])


def random_burst(rng):
    """Bytes to send: packets (some with a wrong checksum, escapes or cut short), acks, noise."""
    out = b""
    for _ in range(rng.randrange(1, 6)):
        r = rng.random()
        p = random_packet(rng)
        p = p if isinstance(p, bytes) else p.encode()
        p = p.replace(b"$", b"").replace(b"#", b"")
        framed = packet(p)
        if r < 0.6:
            out += framed
        elif r < 0.7:
            out += framed[:-2] + b"%02x" % (rng.getrandbits(8))
        elif r < 0.8:
            out += framed[: rng.randrange(1, len(framed))]
        elif r < 0.85:
            out += b"\x03"
        elif r < 0.9:
            out += rng.choice([b"+", b"-", b"++--"])
        else:
            out += bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 300)))
    return out


class Judge:
    def __init__(self, seed):
        self.seed = seed
        self.rng = random.Random(seed)
        self.runs = 0
        self.bursts = 0
        self.emu = None
        self.sock = None
        self.history = collections.deque(maxlen=6)  # the last bursts, shown with a fault

    def start(self):
        self.emu = Emulator(["--seconds", "100000"], report=False)
        self.runs += 1
        self.detached = False
        # Its messages drained as they come, so that a talkative run never blocks on the pipe.
        self.err = [self.emu.err]
        self.drain = threading.Thread(target=self.read_stderr, args=(self.emu.proc, self.err))
        self.drain.start()

    @staticmethod
    def read_stderr(proc, into):
        for chunk in iter(lambda: os.read(proc.stderr.fileno(), 65536), b""):
            into.append(chunk)

    def finish(self, kill):
        """Ends the emulator (killed, or as it ended by itself): its status and messages."""
        killed = kill and self.emu.proc.poll() is None
        if killed:
            self.emu.proc.kill()
        try:
            status = self.emu.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.emu.proc.kill()
            raise AssertionError("pondus-emu did not end within 30 s of its run's end")
        self.drain.join()
        err = b"".join(self.err).decode(errors="replace")
        self.emu.__exit__()
        self.emu = None
        if self.sock is not None:
            self.sock.close()
            self.sock = None
        bad = [w for w in ("Sanitizer", "runtime error", "terminate called", "Assertion")
               if w in err]
        if bad or (not killed and (status < 0 or status > 2)):
            raise AssertionError("pondus-emu ended with %d: %s" % (status, err[-3000:]))

    def check_end(self):
        """The emulator ended: only as a run ends."""
        self.finish(kill=False)

    def connect(self):
        try:
            self.sock = socket.create_connection(("127.0.0.1", self.emu.port), timeout=5)
        except OSError:
            self.sock = None

    def alive(self):
        """A Ctrl-C and a "?" on the connection: some packet must come back. "#00" first ends
        a packet the burst left open (0x03 inside one is a payload byte)."""
        deadline = time.monotonic() + 30
        data = b""
        self.sock.sendall(b"#00\x03" + packet("?"))
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                return False
            data += chunk
            if b"$S05#" in data or b"$T" in data or b"$W" in data:
                return True
        raise AssertionError("no answer to \"?\" within 30 s; last bytes %r" % data[-200:])

    def burst(self):
        if self.emu is None:
            self.start()
        if self.emu.proc.poll() is not None:
            self.check_end()
            return
        if self.sock is None:
            self.connect()
            if self.sock is None and self.emu.proc.poll() is not None:
                self.check_end()
                return
            if self.sock is None and self.detached:
                # The run goes on without a debugger: not ours to wait for.
                self.finish(kill=True)
                return
            # A server that takes no connection must be on its way out: it gets 30 s to end,
            # or to take a connection after all.
            deadline = time.monotonic() + 30
            while self.sock is None and self.emu.proc.poll() is None:
                if time.monotonic() > deadline:
                    raise AssertionError("the server took no connection and did not end")
                time.sleep(0.02)
                self.connect()
            if self.sock is None:
                self.check_end()
                return
        self.bursts += 1
        data = random_burst(self.rng)
        self.detached = self.detached or b"$D" in data
        self.history.append(data)
        try:
            self.sock.sendall(data)
            if self.rng.random() < 0.1:  # hang up mid-conversation
                self.sock.close()
                self.sock = None
                return
            if self.rng.random() < 0.3:
                time.sleep(self.rng.choice([0.0, 0.01, 0.05]))
            if not self.alive():
                self.sock.close()
                self.sock = None
        except (BrokenPipeError, ConnectionResetError):
            self.sock.close()
            self.sock = None

    def run(self, seconds):
        end = time.monotonic() + seconds
        try:
            while time.monotonic() < end:
                self.burst()
        except AssertionError as e:
            sent = "\n".join(repr(b) for b in self.history)
            raise AssertionError("%s\nthe last bursts sent (seed %d):\n%s" % (e, self.seed, sent))
        finally:
            if self.sock is not None:
                self.sock.close()
            if self.emu is not None:
                self.finish(kill=True)
        return self.bursts, self.runs


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("emu", nargs="?", default=gdb_support.EMU)
    ap.add_argument("elf", nargs="?", default=gdb_support.ELF)
    a = ap.parse_args()
    gdb_support.EMU, gdb_support.ELF = a.emu, a.elf
    for path in (a.emu, a.elf):
        if not os.path.isfile(path):
            ap.error("no such file: %r" % path)
    bursts, runs = Judge(a.seed).run(a.seconds)
    print("gdb fuzz: seed %d, %d bursts over %d runs of pondus-emu, no fault" % (a.seed, bursts,
                                                                                 runs))


if __name__ == "__main__":
    main()
