"""The real OpenOCD 0.12.0 and gdb-multiarch against the emulated board's probe: programming,
verifying and resetting as scripts/flash does, reading the flash back, erasing it, a
programming cut short, gdb through OpenOCD as scripts/debug-board starts it, and the editor's
OpenOCD configuration driven over the machine interface."""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

from probe_support import (BIN, ELF, GDB, HEX, INTERFACE, OPENOCD, ROOT, TARGET, Board,
                           intel_hex, openocd, plain_run)

sys.path.insert(0, os.path.join(ROOT, "tests", "emu", "gdb"))
from gdb_support import MiSession, ctest, start_counts  # noqa: E402

SCENARIO = ["--readings", "3"]
DHCSR = 0xE000EDF0
S_LOCKUP = 1 << 19
S_HALT = 1 << 17


def words(output):
    """The words OpenOCD's `mdw ADDR` printed, by address."""
    out = {}
    for m in re.finditer(r"0x([0-9a-f]{8}): ((?:[0-9a-f]{8} ?)+)$", output, re.M):
        for k, w in enumerate(m.group(2).split()):
            out[int(m.group(1), 16) + 4 * k] = int(w, 16)
    return out


def flash_script(board, hex_path):
    """scripts/flash --emulated on the board's probe: (exit status, output)."""
    p = subprocess.run([os.path.join(ROOT, "scripts", "flash"), "--emulated", "--line",
                        board.link, hex_path], capture_output=True, timeout=180, cwd=ROOT,
                       stdin=subprocess.DEVNULL)
    return p.returncode, (p.stdout + p.stderr).decode(errors="replace")


@ctest(kind="emulator")
class Flashing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.reference = plain_run(SCENARIO)
        with open(BIN, "rb") as f:
            cls.image = f.read()

    @ctest(sanitized="long")
    def test_program_verify_read_back_flipped_byte_and_mass_erase(self):
        with Board(SCENARIO) as board, tempfile.TemporaryDirectory() as d:
            # A file name with Tcl's special characters is a name, never a command.
            hostile = os.path.join(d, 'p ondus;[exec touch PWNED]"{$x}.hex')
            with open(HEX, "rb") as src, open(hostile, "wb") as dst:
                dst.write(src.read())
            status, out = flash_script(board, hostile)
            self.assertFalse(os.path.exists(os.path.join(ROOT, "PWNED")), out)
            self.assertEqual(status, 0, out)
            self.assertIn("Verified OK", out)
            self.assertIn("PSoC/PRoC BLE (11AA) family detected", out)
            # The reset boots the image: the console is the undebugged run's, byte for byte.
            console = board.wait_console(lambda c: len(c) >= len(self.reference))
            self.assertEqual(console, self.reference)

            # One session: read the flash back, verify a hex with one byte flipped, erase all.
            back = os.path.join(d, "back.bin")
            flipped = bytearray(self.image)
            flipped[0x1234] ^= 0x01
            flipped_hex = os.path.join(d, "flipped.hex")
            with open(flipped_hex, "w") as f:
                f.write(intel_hex(bytes(flipped)))
            status, out = openocd(board, [
                "init", "reset halt",
                "flash read_bank 0 %s 0 %d" % (back, len(self.image)),
                "if {[catch {verify_image %s}]} {echo FLIPPED-REFUSED}" % flipped_hex,
                "psoc4 mass_erase 0", "reset run", "shutdown"])
            self.assertEqual(status, 0, out)
            with open(back, "rb") as f:
                self.assertEqual(f.read(), self.image)
            self.assertIn("FLIPPED-REFUSED", out)
            self.assertNotIn("Verified OK", out)
            self.assertIn("checksum mismatch", out)
            # OpenOCD's start pulses the reset line (the adapter's AUX pin): the board ran the
            # image again from its reset until `reset halt`; after the erase it prints nothing.
            after_erase = board.console()
            self.assertTrue(after_erase.startswith(self.reference))

            # The erased board: it prints nothing, its core waits in the system ROM, no fault.
            # Without the reset line the target script resets through SYSRESETREQ.
            status, out = openocd(board, ["reset_config none", "init", "reset halt",
                                          "mdw 0x%x" % DHCSR, "mdw 0 2", "shutdown"],
                                  extra=["-d3"])
            self.assertEqual(status, 0, out[-3000:])
            self.assertIn("Using Cortex-M SYSRESETREQ", out)
            self.assertRegex(out, r"halted due to debug-request.*\n.*pc: 0x10000000")
            w = words(out)
            self.assertEqual(w[DHCSR] & S_LOCKUP, 0, out)
            self.assertNotEqual(w[DHCSR] & S_HALT, 0, out)
            self.assertEqual((w[0], w[4]), (0, 0))
            status, console, err = board.stop()
            self.assertEqual(console, after_erase, "nothing printed after the erase")
            self.assertIn("stopped by SIGTERM", err)  # the erased board's run never ends
            self.assertNotIn("fault", err)

    @ctest(sanitized="skip")
    def test_openocd_killed_mid_programming_then_the_next_program_succeeds(self):
        rows = len(self.image) // 256
        with Board(SCENARIO) as board, tempfile.TemporaryDirectory() as d:
            # The same command as scripts/flash, with OpenOCD's debug log: each row it writes
            # is a line; at the 40th it is killed.
            cmd = ([OPENOCD, "-d3"] + INTERFACE + TARGET +
                   ["-c", "program %s verify reset exit" % HEX])
            p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 env=board.env(), cwd=ROOT)
            written = 0
            try:
                for line in p.stderr:
                    if b"psoc4_write(): offset / row" in line:
                        written += 1
                        if written == 40:
                            p.send_signal(signal.SIGKILL)
                            break
            finally:
                p.wait(timeout=60)
                p.stderr.close()
            self.assertEqual(written, 40)
            back = os.path.join(d, "back.bin")
            status, out = openocd(board, ["init", "reset halt", "flash read_bank 0 %s 0 %d"
                                          % (back, len(self.image)), "shutdown"])
            self.assertEqual(status, 0, out)
            with open(back, "rb") as f:
                part = f.read()
            same = [part[r * 256:(r + 1) * 256] == self.image[r * 256:(r + 1) * 256]
                    for r in range(rows)]
            self.assertTrue(all(same[:38]), "the rows before the kill are written")
            self.assertFalse(all(same), "the rows after it are not")
            status, out = flash_script(board, HEX)
            self.assertEqual(status, 0, out)
            self.assertIn("Verified OK", out)
            console = board.wait_console(lambda c: len(c) >= len(self.reference))
            self.assertEqual(console, self.reference)


@ctest(kind="emulator")
class Debugging(unittest.TestCase):
    @ctest(sanitized="skip")
    def test_gdb_through_openocd_as_debug_board_starts_it(self):
        full = plain_run(["--readings", "2"])
        counts = start_counts(full)
        mean = sum(counts[1:11]) // 10  # the tare's ten conversions
        with Board(["--readings", "2"], image=True) as board:
            # The image in flash from the start: it has run once already, to its end.
            board.wait_console(lambda c: len(c) >= len(full))
            # scripts/debug-board: OpenOCD's GDB server, gdb with reset halt, main, continue;
            # then these on gdb's standard input.
            commands = [
                "load", "continue", "info symbol $pc", "step", "info symbol $pc",
                "info registers", "x/2xw 0x20000000", "delete", "watch OFFSET", "continue",
                'printf "VAL offset=%d\\n", OFFSET', "delete", "monitor reset halt",
                "maintenance flush register-cache", 'printf "VAL pc=%u\\n", $pc', "continue",
                "quit"]
            p = subprocess.run([os.path.join(ROOT, "scripts", "debug-board"), "--emulated",
                                "--line", board.link, "--port", str(free_port())],
                               input="\n".join(commands).encode() + b"\n", capture_output=True,
                               timeout=300, cwd=ROOT)
            out = (p.stdout + p.stderr).decode(errors="replace")
            self.assertEqual(p.returncode, 0, out)
            self.assertIn("Breakpoint 1, main ()", out)
            self.assertIn("Start address 0x", out)  # load wrote the image through the driver
            self.assertRegex(out, r"main in section \.text")
            self.assertRegex(out, r"UART_Start(\(\))? in section \.text")  # step went into it
            self.assertRegex(out, r"\npc +0x[0-9a-f]+ +0x[0-9a-f]+ <UART_Start")
            self.assertRegex(out, r"0x20000000 <\w+>:\s+0x20008000\s+0x[0-9a-f]+")
            self.assertRegex(out, r"atchpoint \d+: OFFSET\s+Old value = 0\s+New value = %d"
                             % mean)
            self.assertIn("VAL offset=%d" % mean, out)
            # reset halt: halted in the system ROM, then PC set to the image's reset vector.
            self.assertIn("pc: 0x10000000", out)
            entry = int(re.search(r"Start address 0x([0-9a-f]+)", out).group(1), 16)
            self.assertIn("VAL pc=%d" % entry, out)
            # Continued from the reset to the run's end: the undebugged run's console.
            console = board.wait_console(lambda c: c.endswith(full))
            self.assertTrue(console.endswith(full))

    @ctest(sanitized="skip")
    def test_the_editors_openocd_configuration_over_the_machine_interface(self):
        launch = jsonc(os.path.join(ROOT, ".vscode", "launch.json"))
        config = next(c for c in launch["configurations"]
                      if c["servertype"] == "openocd" and "emulated" in c["name"])
        ws = lambda p: p.replace("${workspaceFolder}", ROOT)
        files = []
        for f in config["configFiles"]:
            files += ["-f", ws(f)]
        with Board(["--seconds", "100000"]) as board:
            # The server as cortex-debug starts it: its ports, then the configuration's files.
            server = subprocess.Popen(
                [OPENOCD, "-c", "gdb_port 0", "-c", "tcl_port disabled", "-c",
                 "telnet_port disabled"] + files, stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE, env=board.env(), cwd=ROOT)
            mi = None
            try:
                port = None
                for line in server.stderr:
                    m = re.search(rb"Listening on port (\d+) for gdb", line)
                    if m:
                        port = int(m.group(1))
                        break
                self.assertIsNotNone(port, "OpenOCD opened no GDB port")
                mi = MiSession()
                for c in ["-gdb-set mi-async on", "-file-exec-and-symbols " + ws(config["executable"]),
                          "-target-select extended-remote 127.0.0.1:%d" % port,
                          '-interpreter-exec console "monitor reset halt"', "-target-download",
                          '-interpreter-exec console "monitor reset halt"',
                          "-break-insert -t --function main"]:
                    with self.subTest(command=c):
                        self.assertRegex(mi.command(c, timeout=240), r"^\^(done|connected)", c)
                self.assertEqual(mi.command("-exec-continue"), "^running")
                self.assertIn('func="main"', mi.wait_stopped())
                names = mi.command("-data-list-register-names")
                for n in ["sp", "lr", "pc", "xPSR", "msp", "psp", "primask", "control"]:
                    self.assertIn('"%s"' % n, names)
                # A peripheral register as the SVD view reads it: P2's drive modes at main.
                got = mi.command("-data-read-memory-bytes 0x40040208 4")
                self.assertRegex(got, r'contents="[0-9a-f]{8}"')
                self.assertEqual(mi.command("-exec-continue"), "^running")
                self.assertRegex(mi.command("-exec-interrupt"), r"^\^done")
                self.assertIn("*stopped", mi.wait_stopped())
                pc = mi.command("-data-evaluate-expression $pc")
                self.assertRegex(pc, r'^\^done,value="0x[0-9a-f]+ <\w', pc)
                self.assertRegex(mi.command("-target-detach"), r"^\^done")
                self.assertRegex(mi.command("-gdb-exit"), r"^\^exit")
            finally:
                if mi is not None:
                    mi.close()
                server.terminate()
                server.wait(timeout=30)
                server.stderr.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def jsonc(path):
    """A VS Code JSON file: JSON with // comments."""
    with open(path) as f:
        return json.loads(re.sub(r"^\s*//.*$", "", f.read(), flags=re.M))


if __name__ == "__main__":
    unittest.main()
