"""gdb-multiarch itself as the client of pondus-emu's GDB server, in batch mode."""

import re
import unittest

from gdb_support import Emulator, gdb_batch, plain_run, start_counts, values


def number(value):
    """A report value: a number, or a number written as text."""
    return value if isinstance(value, int) else int(value, 0)


# Registers read at main, with the entry of the emulator's own configuration snapshot (itself
# checked against the design) that each must equal.
CONFIG_AT_MAIN = [
    # (name, address, report key, value from the report's text)
    ("port0_dr", 0x4004_0000, "pins.port0.dr", number),
    ("port0_pc", 0x4004_0008, "pins.port0.pc", number),
    ("port0_pc2", 0x4004_0018, "pins.port0.pc2", number),
    ("port0_sel", 0x4002_0000, "routing.port0.sel", number),
    ("port2_dr", 0x4004_0200, "pins.port2.dr", number),
    ("port2_pc", 0x4004_0208, "pins.port2.pc", number),
    ("port2_pc2", 0x4004_0218, "pins.port2.pc2", number),
    ("port2_sel", 0x4002_0200, "routing.port2.sel", number),
    ("div16_0", 0x4001_0300, "divider.div16_0_int", lambda s: number(s) << 8),
    ("pclk_ctl1", 0x4001_0104, "divider.pclk_scb0", number),
    ("imo_trim2", 0x400B_FF2C, "clock.imo_freq_code", number),
    ("imo_trim1", 0x400B_FF28, "clock.imo_trim1", number),
    ("bg_trim4", 0x400B_FF1C, "clock.bg_trim4", number),
    ("bg_trim5", 0x400B_FF20, "clock.bg_trim5", number),
]
# Fields read whole from registers whose other bits the snapshot reports apart.
MASKED = {"div16_0": 0x00FF_FF00}

# The design's values that these registers must hold at main (the pins, routing and clock of
# the design as docs/hardware-facts.md derives them), independent of the emulator's snapshot.
DESIGN = {
    "port2_pc": (2 << 12) | (7 << 15),  # P2[4] resistive pull-up, P2[5] mode 7
    "port2_dr": 1 << 4,                 # DOUT's latch 1 (pulled up), PD_SCK low
    "port2_sel": 0,                     # both GPIO
    "port0_sel": 0xEE99_0000,           # SWD on P0[6]/P0[7], SCB0 on P0[4]/P0[5]
    "div16_0": 624 << 8,                # 48 MHz / 625 = 9600 x 8
    "pclk_ctl1": 0x40,                  # SCB0 from 16-bit divider 0
    "imo_trim2": 0x35,                  # 48 MHz
}
FLASH_CTL = 0x4010_0030  # two wait states and prefetch at 48 MHz: 0x12
CLK_SELECT = 0x400B_0100


class Session(unittest.TestCase):
    def test_stops_at_main_with_the_design_configuration(self):
        _, report, status = plain_run(["--readings", "1"])
        self.assertEqual(status, 0)
        self.assertEqual(report["errors"], [])  # the snapshot agrees with the design
        lines = ["break main", "continue", "info symbol $pc"]
        for name, address, _, _ in CONFIG_AT_MAIN:
            lines.append('printf "VAL %s=%%u\\n", *(unsigned *)0x%08x' % (name, address))
        lines += ['printf "VAL flash_ctl=%u\\n", *(unsigned *)0x40100030',
                  'printf "VAL clk_select=%u\\n", *(unsigned *)0x400B0100',
                  'printf "VAL primask=%u\\n", $primask', "kill"]
        with Emulator(["--readings", "1"], report=False) as emu:
            out = gdb_batch(emu.port, lines)
            emu.wait()
        self.assertIn("main in section .text", out)
        v = values(out)
        for name, _, key, parse in CONFIG_AT_MAIN:
            with self.subTest(register=name):
                got = v[name] & MASKED.get(name, 0xFFFF_FFFF)
                self.assertEqual(got, parse(report["config_at_main"][key]), out)
                if name in DESIGN:
                    self.assertEqual(got, DESIGN[name])
        self.assertEqual(v["flash_ctl"], 0x12)
        self.assertEqual(v["clk_select"], 0x0004_0000)
        self.assertEqual(v["primask"], 1)

    def test_single_steps_across_one_clock_write_and_sees_the_pin_change(self):
        script = [
            "break read()", "continue", "info symbol $pc",
            "break PD_SCK_Write", "continue",
            'printf "VAL arg=%u\\n", $r0',
            'printf "VAL dr_before=%u\\n", *(unsigned *)0x40040200',
            'printf "VAL ps_before=%u\\n", *(unsigned *)0x40040204',
            "set $ret = $lr & ~1", "set $n = 0",
            "while $pc != $ret", "stepi", "set $n = $n + 1", "end",
            'printf "VAL steps=%u\\n", $n',
            'printf "VAL dr_after=%u\\n", *(unsigned *)0x40040200',
            'printf "VAL ps_after=%u\\n", *(unsigned *)0x40040204',
            "kill",
        ]
        with Emulator(["--readings", "1"], report=False) as emu:
            out = gdb_batch(emu.port, script)
            emu.wait()
        self.assertRegex(out, r"read\(\)( \+ \d+)? in section \.text")
        v = values(out)
        self.assertEqual(v["arg"], 1, out)  # the first write of a read raises PD_SCK
        self.assertEqual(v["dr_before"] >> 5 & 1, 0, out)
        self.assertEqual(v["ps_before"] >> 5 & 1, 0, out)
        self.assertEqual(v["dr_after"] >> 5 & 1, 1, out)
        self.assertEqual(v["ps_after"] >> 5 & 1, 1, out)
        self.assertEqual(v["dr_after"] & ~(1 << 5), v["dr_before"] & ~(1 << 5))  # DOUT's latch
        self.assertGreaterEqual(v["steps"], 2)

    def test_write_watchpoint_on_the_tare_offset_fires_with_the_start_up_mean(self):
        console, _, _ = plain_run(["--readings", "1"], report=False)
        counts = start_counts(console)
        self.assertEqual(len(counts), 12)
        mean = sum(counts[1:11]) // 10  # the arming read's conversion is not part of the tare
        script = ["break main", "continue", "delete", "watch OFFSET", "continue", "bt",
                  'printf "VAL offset=%d\\n", OFFSET', "monitor console", "kill"]
        with Emulator(["--readings", "1"], report=False) as emu:
            out = gdb_batch(emu.port, script)
            emu.wait()
        self.assertRegex(out, r"atchpoint \d+: OFFSET\s+Old value = 0\s+New value = %d" % mean)
        self.assertRegex(out, r"#\d+ .*tare")
        self.assertEqual(values(out)["offset"], mean)
        # The console so far, as the board has sent it: the echoes up to the tare's.
        self.assertIn("Count: %d" % counts[0], out)

    def test_ctrl_c_stops_a_running_target(self):
        script = ["continue", "info symbol $pc", "monitor time", "kill"]
        with Emulator(["--seconds", "600"], report=False) as emu:
            out = gdb_batch(emu.port, script, interrupt_after=1.5)
            status, _, err, _ = emu.wait()
        self.assertIn("SIGINT", out)
        m = re.search(r"virtual time ([0-9.]+) s, (\d+) cycles", out)
        self.assertIsNotNone(m, out)
        self.assertGreater(float(m.group(1)), 0.0)
        self.assertLess(float(m.group(1)), 600.0)
        self.assertNotEqual(status, 0)  # killed
        self.assertIn("killed", err)

    def test_continuing_to_the_end_gives_the_undebugged_run(self):
        # The host's figures differ from run to run; with breakpoints, watchpoints and steps
        # the fast paths are off meanwhile, so how much they skipped differs too (not what the
        # device did).
        host = ("wall_seconds", "speed", "max_rss_kb")
        for name, script, ignored in [
            ("continue only", ["continue"], host),
            # Stops, single steps and breakpoints in between: virtual time stood still.
            ("stops and steps", ["break read()", "continue", "continue", "stepi", "stepi",
                                 "next", "delete", "watch OFFSET", "continue", "delete",
                                 "monitor time", "continue"], host + ("fast_paths",)),
        ]:
            with self.subTest(session=name):
                args = ["--readings", "4"]
                console, report, status = plain_run(args)
                with Emulator(args) as emu:
                    out = gdb_batch(emu.port, script)
                    dstatus, dconsole, _, dreport = emu.wait()
                self.assertIn("exited normally", out)
                self.assertEqual(dstatus, status)
                self.assertEqual(dconsole, console)
                for key in ignored:
                    report.pop(key)
                    dreport.pop(key)
                self.assertEqual(dreport, report)

    def test_monitor_reset_starts_the_board_anew(self):
        script = ["break main", "continue", "monitor reset halt",
                  "maintenance flush register-cache", "info symbol $pc",
                  "monitor time", "delete", "continue"]
        console, _, _ = plain_run(["--readings", "2"], report=False)
        with Emulator(["--readings", "2"], report=False) as emu:
            out = gdb_batch(emu.port, script)
            _, dconsole, _, _ = emu.wait()
        self.assertRegex(out, r"\bReset(\(\))? in section \.text")
        self.assertIn("virtual time 0.000000000 s, 0 cycles", out)
        self.assertEqual(dconsole, console)


if __name__ == "__main__":
    unittest.main()
