"""Runs pondus-emu with its GDB server and talks to it: through gdb-multiarch in batch mode, or
through a raw socket. Paths come from the environment the CTest registration sets:
PONDUS_EMU, PONDUS_ELF, GDB."""

import json
import os
import re
import select
import signal
import socket
import subprocess
import tempfile
import time

EMU = os.environ.get("PONDUS_EMU", "")
ELF = os.environ.get("PONDUS_ELF", "")
GDB = os.environ.get("GDB", "gdb-multiarch")

ANNOUNCE = re.compile(rb"GDB server on ([0-9.]+):(\d+)")


def ctest(tier=None, *, kind=None, sanitized=None, cost=None):
    """How CMake registers the case it decorates: its tier, kinds, tier under the sanitizers and
    cost, as tests/support/unittest_cases.py reads them from the source. Nothing at run time."""
    return lambda case: case


def plain_run(args, report=True):
    """The run without a debugger: (stdout bytes, report dict or None, exit status)."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "report.json")
        cmd = [EMU, "--image", ELF] + args + (["--report", path] if report else [])
        p = subprocess.run(cmd, capture_output=True, timeout=120)
        rep = None
        if report and os.path.exists(path):
            with open(path) as f:
                rep = json.load(f)
        return p.stdout, rep, p.returncode


class Emulator:
    """pondus-emu --gdb 0 in the background; the port it took is read from its announcement."""

    def __init__(self, args, report=True):
        self.dir = tempfile.TemporaryDirectory()
        self.report_path = os.path.join(self.dir.name, "report.json")
        self.stdout_path = os.path.join(self.dir.name, "console.out")
        self.stdout = open(self.stdout_path, "wb")
        cmd = [EMU, "--image", ELF, "--gdb", "0"] + args
        if report:
            cmd += ["--report", self.report_path]
        self.proc = subprocess.Popen(cmd, stdout=self.stdout, stderr=subprocess.PIPE)
        self.err = b""
        self.clients = []
        deadline = time.monotonic() + 60
        while True:
            m = ANNOUNCE.search(self.err)
            if m:
                self.port = int(m.group(2))
                break
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                self.kill()
                raise AssertionError("pondus-emu did not announce its GDB server: %r" % self.err)
            r, _, _ = select.select([self.proc.stderr], [], [], left)
            if r:
                chunk = os.read(self.proc.stderr.fileno(), 4096)
                if not chunk:
                    continue
                self.err += chunk

    def wait(self, timeout=60):
        """Waits for the emulator to end: (exit status, console bytes, stderr, report or None)."""
        try:
            _, rest = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("pondus-emu did not end within %s s" % timeout)
        self.err += rest or b""
        self.stdout.close()
        with open(self.stdout_path, "rb") as f:
            console = f.read()
        rep = None
        if os.path.exists(self.report_path):
            with open(self.report_path) as f:
                rep = json.load(f)
        return self.proc.returncode, console, self.err.decode(errors="replace"), rep

    def console_so_far(self):
        """The console bytes the emulator has written out so far (with a debugger attached it
        writes them at every line end)."""
        with open(self.stdout_path, "rb") as f:
            return f.read()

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
        for c in self.clients:
            c.close()
        self.dir.cleanup()

    def client(self):
        """A raw protocol connection, closed with the emulator."""
        c = Client(self.port)
        self.clients.append(c)
        return c


def gdb_batch(port, commands, interrupt_when=None, timeout=90):
    """gdb-multiarch -batch on the image, connected to the server, running `commands` (a list of
    lines). With `interrupt_when` (a function of no arguments), SIGINT goes to gdb, as Ctrl-C in
    its terminal would, as soon as it returns true; it is asked until then, for at most
    `timeout` seconds. Returns gdb's output (stdout and stderr together)."""
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as f:
        f.write("set pagination off\nset confirm off\n")
        f.write("target remote 127.0.0.1:%d\n" % port)
        f.write("\n".join(commands) + "\n")
        script = f.name
    try:
        p = subprocess.Popen([GDB, "-nx", "-batch", "-x", script, ELF],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if interrupt_when is not None:
            deadline = time.monotonic() + timeout
            while not interrupt_when():
                if time.monotonic() > deadline or p.poll() is not None:
                    p.kill()
                    out, _ = p.communicate()
                    raise AssertionError("the moment to interrupt never came; gdb said:\n" +
                                         out.decode(errors="replace"))
                time.sleep(0.01)
            p.send_signal(signal.SIGINT)
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
            raise AssertionError("gdb did not finish:\n" + out.decode(errors="replace"))
        return out.decode(errors="replace")
    finally:
        os.unlink(script)


def values(output):
    """The `VAL name=number` lines a script printed, as a dict."""
    return {m.group(1): int(m.group(2), 0)
            for m in re.finditer(r"^VAL (\w+)=(-?(?:0x[0-9a-fA-F]+|\d+))$", output, re.M)}


def start_counts(console):
    """The raw counts echoed before the first reading label: the arming read's, the ten of the
    tare and the first iteration's re-arming read's."""
    head = console.split(b"Reading: ")[0]
    return [int(x) for x in re.findall(rb"Count: (\d+)", head)]


class Client:
    """A raw remote-protocol client: bytes in, bytes out, with a read timeout."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, data):
        self.sock.sendall(data)

    def recv_until(self, predicate, timeout=30.0):
        """Reads until predicate(bytes so far) holds, the peer closes (returns what came, and
        None as the second value) or the time is up (raises)."""
        data = b""
        deadline = time.monotonic() + timeout
        while not predicate(data):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no complete answer within %s s, got %r" % (timeout, data))
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                return data, None
            data += chunk
        return data, True

    def close(self):
        self.sock.close()


def packet(payload):
    data = payload if isinstance(payload, bytes) else payload.encode()
    return b"$" + data + b"#" + b"%02x" % (sum(data) % 256)


REPLY = re.compile(rb"\$([^#]*)#([0-9a-f]{2})")


def replies(data):
    """The payloads of the well-formed packets in `data`, checksums verified."""
    out = []
    for m in REPLY.finditer(data):
        assert sum(m.group(1)) % 256 == int(m.group(2), 16), data
        out.append(m.group(1))
    return out


class MiSession:
    """gdb-multiarch under the machine interface, as an editor's debug adapter drives it: one
    command at a time, its result record awaited, the asynchronous records kept."""

    def __init__(self):
        self.proc = subprocess.Popen([GDB, "-nx", "-q", "--interpreter=mi2"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.records = []  # every line gdb wrote
        self.buf = b""
        self.token = 0

    def line(self, deadline):
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("gdb said nothing more; so far:\n" + "\n".join(self.records))
            r, _, _ = select.select([self.proc.stdout], [], [], left)
            if r:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise AssertionError("gdb ended; it said:\n" + "\n".join(self.records))
                self.buf += chunk
        text, self.buf = self.buf.split(b"\n", 1)
        text = text.decode(errors="replace").rstrip("\r")
        self.records.append(text)
        return text

    def command(self, text, timeout=60):
        """Sends `text`; returns its result record ('^done...', '^error...', '^running')."""
        self.token += 1
        self.proc.stdin.write(b"%d%s\n" % (self.token, text.encode()))
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        prefix = "%d^" % self.token
        while True:
            got = self.line(deadline)
            if got.startswith(prefix):
                return got[len(prefix) - 1:]

    def wait_stopped(self, timeout=60):
        """The next *stopped record."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.line(deadline)
            if got.startswith("*stopped"):
                return got

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()
