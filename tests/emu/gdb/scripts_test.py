"""The debug and flash commands as the README gives them: scripts/debug-emu on the emulated
chip with gdb's commands on its standard input, and the board commands up to the probe, which
this machine does not have."""

import json
import os
import re
import subprocess
import tempfile
import unittest

from gdb_support import ELF, EMU, ctest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
GOLDEN = os.path.join(ROOT, "tests", "golden")

OPENOCD_SCRIPTS = "/usr/share/openocd/scripts"

# What OpenOCD says when the probe's configuration loaded and no probe is plugged in.
NO_PROBE = {
    "kitprog": "Can't find a KitProg device",
    "cmsis-dap": "unable to find a matching CMSIS-DAP device",
}


class Scripts(unittest.TestCase):
    @ctest("long", kind="emulator")
    def test_debug_emu_stops_at_main_and_passes_the_scenario_on(self):
        with tempfile.TemporaryDirectory() as d:
            env = dict(os.environ, PONDUS_EMU=EMU, PONDUS_ELF=ELF, PONDUS_DEBUG_DIR=d)
            codes = os.path.join(GOLDEN, "ramp.codes")
            p = subprocess.run([os.path.join(ROOT, "scripts", "debug-emu"), "--codes", codes],
                               input=b"info symbol $pc\ncontinue\n", capture_output=True,
                               env=env, timeout=240, cwd=ROOT)
            out = (p.stdout + p.stderr).decode(errors="replace")
            self.assertIn("Breakpoint 1, main ()", out)
            self.assertIn("main in section .text", out)
            self.assertIn("exited normally", out)
            with open(os.path.join(d, "console.txt"), "rb") as f:
                console = f.read()
            with open(os.path.join(GOLDEN, "ramp.out"), "rb") as f:
                self.assertEqual(console, f.read())

    @ctest(kind="emulator")
    def test_debug_emu_connects_to_the_address_the_server_listens_on(self):
        # Another loopback address than 127.0.0.1: gdb is pointed at the one announced.
        with tempfile.TemporaryDirectory() as d:
            env = dict(os.environ, PONDUS_EMU=EMU, PONDUS_ELF=ELF, PONDUS_DEBUG_DIR=d)
            p = subprocess.run([os.path.join(ROOT, "scripts", "debug-emu"), "--gdb-listen",
                                "127.0.0.2", "--readings", "1"],
                               input=b"info symbol $pc\nkill\n", capture_output=True, env=env,
                               timeout=120, cwd=ROOT)
            out = (p.stdout + p.stderr).decode(errors="replace")
            self.assertIn("serves GDB on 127.0.0.2:", out)
            self.assertIn("main in section .text", out)

    def test_board_commands_load_their_configuration_and_look_for_the_probe(self):
        for script in ("flash", "debug-board"):
            for probe, message in NO_PROBE.items():
                with self.subTest(script=script, probe=probe):
                    p = subprocess.run([os.path.join(ROOT, "scripts", script), "--probe", probe],
                                       capture_output=True, timeout=120, cwd=ROOT,
                                       stdin=subprocess.DEVNULL)
                    out = (p.stdout + p.stderr).decode(errors="replace")
                    if p.returncode == 0:  # a probe and a board are there: it did its job
                        continue
                    self.assertEqual(p.returncode, 1, out)
                    self.assertIn(message, out)
                    self.assertNotIn("Can't find", out.replace(message, ""))  # no config missing
                    # What to check on Linux: the udev rules' group, the serial port's.
                    self.assertIn(f"{script}: OpenOCD found no {probe} probe it could open", out)
                    self.assertIn('sudo usermod -aG plugdev,dialout "$USER"', out)
                    self.assertIn("udevadm trigger", out)

    def test_board_commands_refuse_an_unknown_probe(self):
        for script in ("flash", "debug-board"):
            with self.subTest(script=script):
                p = subprocess.run([os.path.join(ROOT, "scripts", script), "--probe", "jlink"],
                                   capture_output=True, timeout=30, cwd=ROOT)
                self.assertEqual(p.returncode, 2)
                self.assertIn(b"unknown probe 'jlink'", p.stderr)

    def test_debug_board_takes_a_port_number_alone(self):
        # The port becomes part of OpenOCD's Tcl and of gdb's commands: nothing but a number.
        for port in ("3333;exec touch PWNED", "[exec touch PWNED]", "0", "65536", "", "x"):
            with self.subTest(port=port):
                p = subprocess.run([os.path.join(ROOT, "scripts", "debug-board"), "--port", port],
                                   capture_output=True, timeout=30, cwd=ROOT,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(b"--port needs a TCP port number", p.stderr)
                self.assertFalse(os.path.exists(os.path.join(ROOT, "PWNED")))


def jsonc(path):
    """A VS Code JSON file: JSON with // comments."""
    with open(path) as f:
        return json.loads(re.sub(r"^\s*//.*$", "", f.read(), flags=re.M))


class EditorConfiguration(unittest.TestCase):
    def test_launch_configurations_point_at_what_the_tree_has(self):
        launch = jsonc(os.path.join(ROOT, ".vscode", "launch.json"))
        tasks = {t["label"]: t for t in jsonc(os.path.join(ROOT, ".vscode", "tasks.json"))["tasks"]}
        ws = lambda p: p.replace("${workspaceFolder}", ROOT)
        kinds = set()
        for c in launch["configurations"]:
            with self.subTest(configuration=c["name"]):
                self.assertEqual(c["type"], "cortex-debug")
                self.assertTrue(os.path.isfile(ws(c["svdFile"])), c["svdFile"])
                self.assertEqual(os.path.relpath(ws(c["executable"]), ROOT),
                                 os.path.join("build", "device", "pondus.elf"))
                kinds.add(c["servertype"])
                if c["servertype"] == "external":
                    task = tasks[c["preLaunchTask"]]
                    port = task["args"][task["args"].index("--gdb") + 1]
                    self.assertEqual(c["gdbTarget"].rsplit(":", 1)[1], port)
                    self.assertEqual(os.path.relpath(ws(task["command"]), ROOT),
                                     os.path.join("build", "host-release", "tools", "pondus-emu",
                                                  "pondus-emu"))
                else:
                    for cfg in c["configFiles"]:
                        self.assertTrue(os.path.isfile(os.path.join(OPENOCD_SCRIPTS, ws(cfg))),
                                        cfg)
                    if "preLaunchTask" in c:  # the emulated board: its probe's link
                        task = tasks[c["preLaunchTask"]]
                        link = task["args"][task["args"].index("--swd-probe") + 1]
                        self.assertEqual(os.path.relpath(ws(link), ROOT),
                                         os.path.join("build", "swd-probe"))
        self.assertEqual(kinds, {"external", "openocd"})


if __name__ == "__main__":
    unittest.main()
