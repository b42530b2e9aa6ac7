"""gdb-multiarch itself as the client of pondus-emu's GDB server, in batch mode."""

import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from gdb_support import Emulator, MiSession, ctest, gdb_batch, plain_run, start_counts, values

ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "..")
SVD = os.path.join(ROOT, "board", "psoc4ble", "psoc4ble.svd")


def svd_registers():
    """(peripheral.register, address, access) for every register of the SVD file."""
    out = []
    for p in ET.parse(SVD).getroot().iter("peripheral"):
        base = int(p.findtext("baseAddress"), 0)
        for r in p.iter("register"):
            out.append((p.findtext("name") + "." + r.findtext("name"),
                        base + int(r.findtext("addressOffset"), 0), r.findtext("access")))
    return out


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



def source_line(path, text):
    """The number of the first line of the source file `path` that holds `text`."""
    with open(os.path.join(ROOT, path)) as f:
        for n, line in enumerate(f, 1):
            if text in line:
                return n
    raise AssertionError("%s holds no %r" % (path, text))


@ctest(kind="emulator")
class Session(unittest.TestCase):
    @ctest("long")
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

    @ctest("long")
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
        # Ctrl-C once the run is under way (its first reading line written out), in a run too
        # long to end first on any machine.
        script = ["continue", "info symbol $pc", "monitor time", "kill"]
        bound = 10000000
        with Emulator(["--seconds", str(bound)], report=False) as emu:
            out = gdb_batch(emu.port, script,
                            interrupt_when=lambda: b"\n\r" in emu.console_so_far())
            status, _, err, _ = emu.wait()
        self.assertIn("SIGINT", out)
        m = re.search(r"virtual time ([0-9.]+) s, (\d+) cycles", out)
        self.assertIsNotNone(m, out)
        self.assertGreater(float(m.group(1)), 1.0)  # the first line is past the tare
        self.assertLess(float(m.group(1)), bound)
        self.assertNotEqual(status, 0)  # killed
        self.assertIn("killed", err)

    @ctest("long")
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

    def test_detach_lets_the_run_go_on_at_full_speed_to_the_undebugged_end(self):
        # Detached at a breakpoint (the fast paths were off for it): the run goes on without a
        # debugger, the fast paths as the options have them.
        args = ["--seconds", "20"]
        console, report, status = plain_run(args)
        self.assertGreater(report["fast_paths"]["skips"], 0)
        with Emulator(args) as emu:
            out = gdb_batch(emu.port, ["break read()", "continue", "detach"])
            dstatus, dconsole, _, dreport = emu.wait(120)
        self.assertIn("detached", out)
        self.assertEqual((dstatus, dconsole), (status, console))
        self.assertGreater(dreport["fast_paths"]["skips"], 0)
        for key in ("wall_seconds", "speed", "max_rss_kb", "fast_paths"):
            report.pop(key)
            dreport.pop(key)
        self.assertEqual(dreport, report)

    def test_registers_memory_and_peripherals_read_and_written_while_time_stands_still(self):
        P2_DR, P2_PS = 0x4004_0200, 0x4004_0204
        script = [
            "break main", "continue", "info registers",
            "info registers msp psp primask control",
            'printf "VAL sp=%u\\n", $sp', 'printf "VAL msp=%u\\n", $msp',
            'printf "VAL xpsr=%u\\n", $xpsr', 'printf "VAL control=%u\\n", $control',
            "set $r7 = 0x12345678", "set $r12 = 0xcafe0001", "set $psp = 0x20007ff0",
            "set *(unsigned *)0x20007000 = 0xdeadbeef",
            "maintenance flush register-cache",
            'printf "VAL r7=%u\\n", $r7', 'printf "VAL r12=%u\\n", $r12',
            'printf "VAL psp=%u\\n", $psp',
            'printf "VAL sram=%u\\n", *(unsigned *)0x20007000',
            # PD_SCK raised and lowered by a debugger's write: the pin follows, as for a store.
            "set $dr = *(unsigned *)0x%08x" % P2_DR,
            "set *(unsigned *)0x%08x = $dr | 0x20" % P2_DR,
            'printf "VAL ps_high=%%u\\n", *(unsigned *)0x%08x' % P2_PS,
            "set *(unsigned *)0x%08x = $dr" % P2_DR,
            'printf "VAL ps_low=%%u\\n", *(unsigned *)0x%08x' % P2_PS,
            # The core's own registers a probe reads: its identity, its reset control's key, no
            # interrupt enabled or pending, thread mode.
            'printf "VAL cpuid=%u\\n", *(unsigned *)0xE000ED00',
            'printf "VAL aircr=%u\\n", *(unsigned *)0xE000ED0C',
            'printf "VAL icsr=%u\\n", *(unsigned *)0xE000ED04',
            'printf "VAL iser=%u\\n", *(unsigned *)0xE000E100',
            'printf "VAL ispr=%u\\n", *(unsigned *)0xE000E200',
            "monitor time", "shell sleep 1", "monitor time",
            "python\n"
            "try:\n"
            "    gdb.selected_inferior().read_memory(0x40240340, 4)\n"
            "    print('VAL rx_fifo_rd=1')\n"
            "except gdb.MemoryError:\n"
            "    print('VAL rx_fifo_rd=0')\n"
            "end",
            "kill",
        ]
        with Emulator(["--readings", "1"], report=False) as emu:
            out = gdb_batch(emu.port, script)
            emu.wait()
        for name in ["r%d" % i for i in range(13)] + ["sp", "lr", "pc", "xpsr", "msp", "psp",
                                                        "primask", "control"]:
            with self.subTest(register=name):
                self.assertRegex(out, r"(?m)^%s\s+0x[0-9a-f]+" % name)
        v = values(out)
        self.assertEqual(v["sp"], v["msp"], out)  # CONTROL.SPSEL 0: the main stack
        self.assertEqual(v["control"], 0)
        self.assertEqual(v["xpsr"] >> 24 & 1, 1)  # Thumb
        self.assertEqual(v["xpsr"] & 0x3F, 0)  # thread mode
        self.assertEqual((v["r7"], v["r12"], v["psp"]), (0x12345678, 0xCAFE0001, 0x20007FF0))
        self.assertEqual(v["sram"], 0xDEADBEEF)
        self.assertEqual((v["ps_high"] >> 5 & 1, v["ps_low"] >> 5 & 1), (1, 0), out)
        times = re.findall(r"virtual time [0-9.]+ s, \d+ cycles, \d+ instructions", out)
        self.assertEqual(len(times), 2, out)
        self.assertEqual(times[0], times[1])  # halted for a second: not a cycle went by
        self.assertEqual(v["rx_fifo_rd"], 0)  # a read with a side effect on silicon: refused
        self.assertEqual((v["cpuid"], v["aircr"] >> 16), (0x410CC200, 0xFA05), out)
        self.assertEqual((v["icsr"], v["iser"], v["ispr"]), (0, 0, 0), out)

    @ctest("long")
    def test_debugger_reads_of_every_peripheral_leave_the_run_as_it_was(self):
        # Halted inside a conversion read, with the console queue busy: every word of every
        # modelled window read three times, then on to the end.
        windows = [(0x4004_0000, 0x300), (0x4002_0000, 0x300), (0x4001_0000, 0x1000),
                   (0x400B_0000, 0x400), (0x400B_FF00, 0x100), (0x4010_0000, 0x100),
                   (0x4024_0000, 0x1000), (0xE000_E010, 0x10), (0xE000_E100, 0x320),
                   (0xE000_ED00, 0x14), (0x0FFF_F300, 0x100)]
        # What must be among the words read: every register of the debugger's peripheral view
        # that can be read, SysTick's counter and the factory trim bytes.
        wanted = [a for _, a, access in svd_registers() if access != "write-only"]
        wanted += [0xE000_E018, 0x0FFF_F340, 0x0FFF_F350]
        read_all = ("python\n"
                    "ok = set()\n"
                    "for _ in range(3):\n"
                    "    for base, size in %r:\n"
                    "        for a in range(base, base + size, 4):\n"
                    "            try:\n"
                    "                gdb.selected_inferior().read_memory(a, 4)\n"
                    "                ok.add(a)\n"
                    "            except gdb.MemoryError:\n"
                    "                pass\n"
                    "print('VAL words=%%d' %% len(ok))\n"
                    "print('VAL missing=%%d' %% len(set(%r) - ok))\n"
                    "end") % (windows, wanted)
        args = ["--readings", "3"]
        console, report, status = plain_run(args)
        with Emulator(args) as emu:
            out = gdb_batch(emu.port, ["break PD_SCK_Write", "ignore 1 300", "continue",
                                       read_all, "delete", "continue"])
            dstatus, dconsole, _, dreport = emu.wait()
        v = values(out)
        self.assertGreaterEqual(v["words"], len(wanted), out)
        self.assertEqual(v["missing"], 0, out)
        self.assertEqual((dstatus, dconsole), (status, console))
        for key in ("wall_seconds", "speed", "max_rss_kb", "fast_paths"):
            report.pop(key)
            dreport.pop(key)
        self.assertEqual(dreport, report)

    @ctest("long")
    def test_hardware_breakpoints_and_read_and_access_watchpoints(self):
        console, _, _ = plain_run(["--readings", "1"], report=False)
        mean = sum(start_counts(console)[1:11]) // 10
        script = [
            # GAIN: written once by set_gain, then read by every conversion read.
            "break main", "continue", "delete",
            "awatch GAIN", "continue", "bt 1", "continue", "bt 1", "delete",
            "hbreak PD_SCK_Write", "continue", 'printf "VAL bp_pc=%u\\n", $pc',
            'printf "VAL fn=%u\\n", &PD_SCK_Write', "delete",
            "break get_units", "continue", "delete",
            "rwatch OFFSET", "continue", "bt 1", "kill",
        ]
        with Emulator(["--readings", "1"], report=False) as emu:
            out = gdb_batch(emu.port, script)
            emu.wait()
        v = values(out)
        self.assertRegex(out, r"Hardware assisted breakpoint \d+ at")
        self.assertEqual(v["bp_pc"], v["fn"] & ~1, out)
        self.assertRegex(out, r"access \(read/write\) watchpoint \d+: GAIN\s+"
                              r"(Old value = 0 '\\000'\s+New value = 1 '\\001'|Value = 1 '\\001')")
        self.assertRegex(out, r"#0 .*set_gain")
        self.assertRegex(out, r"access \(read/write\) watchpoint \d+: GAIN\s+Value = 1 '\\001'")
        self.assertRegex(out, r"#0 .*read \(\)")
        self.assertRegex(out, r"read watchpoint \d+: OFFSET\s+Value = %d" % mean)
        self.assertRegex(out, r"#0 .*get_value")

    def test_cortex_debug_session_on_the_external_server(self):
        # What the VS Code configuration makes cortex-debug do against `pondus-emu --gdb`:
        # extended-remote, run to main, the register list, the peripheral view's reads of every
        # register in the SVD file, pause, detach.
        # The peripheral view reads the registers that can be read (not the write-only ones).
        registers = [(n, a) for n, a, access in svd_registers() if access != "write-only"]
        self.assertGreater(len(registers), 10)
        elf = os.environ["PONDUS_ELF"]
        with Emulator(["--seconds", "100000"], report=False) as emu:
            mi = MiSession()
            try:
                for c in ["-gdb-set mi-async on", "-file-exec-and-symbols " + elf,
                          "-target-select extended-remote 127.0.0.1:%d" % emu.port,
                          "-break-insert -t --function main"]:
                    with self.subTest(command=c):
                        self.assertRegex(mi.command(c), r"^\^(done|connected)", c)
                self.assertEqual(mi.command("-exec-continue"), "^running")
                self.assertIn('func="main"', mi.wait_stopped())
                names = mi.command("-data-list-register-names")
                for n in ["sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "control"]:
                    self.assertIn('"%s"' % n, names)
                for name, address in registers:
                    with self.subTest(register=name):
                        got = mi.command("-data-read-memory-bytes 0x%x 4" % address)
                        self.assertRegex(got, r'^\^done,memory=\[\{begin="0x0*%x",offset='
                                              r'"0x0+",end="0x0*%x",contents="[0-9a-f]{8}"'
                                         % (address, address + 4))
                self.assertEqual(mi.command("-exec-continue"), "^running")
                self.assertRegex(mi.command("-exec-interrupt"), r"^\^done")
                self.assertIn('signal-name="SIGINT"', mi.wait_stopped())
                self.assertRegex(mi.command("-data-evaluate-expression $pc"), r"^\^done,value=")
                self.assertRegex(mi.command("-target-detach"), r"^\^done")
                self.assertRegex(mi.command("-gdb-exit"), r"^\^exit")
            finally:
                mi.close()
            emu.proc.kill()  # detached: the run would go on for 100000 device seconds

    def test_a_refused_write_leaves_the_session_in_step(self):
        # Each refused write is gdb's error and nothing more: the next reads, the registers and
        # the breakpoint's next hit are the target's own answers.
        refused = ["*(unsigned *)0x40040200 = 0xffffffff",  # bits above the port's 8 pins
                   "*(unsigned *)0x20007ffe = 0",           # across the end of SRAM
                   "*(unsigned *)0x50000000 = 1"]           # nothing there
        script = ["break CyDelay", "continue", 'printf "VAL vec=%u\\n", *(unsigned *)4']
        for k, assignment in enumerate(refused):
            script += ["python\n"
                       "try:\n"
                       "    gdb.execute('set var %s')\n"
                       "    print('VAL taken%d=1')\n"
                       "except gdb.error as e:\n"
                       "    print('VAL taken%d=0')\n"
                       "    print('REFUSED', e)\n"
                       "end" % (assignment, k, k),
                       'printf "VAL vec%d=%%u\\n", *(unsigned *)4' % k,
                       'printf "VAL pc%d=%%u\\n", $pc' % k,
                       "monitor why"]
        script += ["continue", 'printf "VAL pc_again=%u\\n", $pc', 'printf "VAL ms=%u\\n", $r0',
                   'printf "VAL fn=%u\\n", &CyDelay', "kill"]
        with Emulator(["--readings", "3"], report=False) as emu:
            out = gdb_batch(emu.port, script)
            emu.wait()
        v = values(out)
        for k in range(len(refused)):
            with self.subTest(write=refused[k]):
                self.assertEqual(v["taken%d" % k], 0, out)
                self.assertEqual(v["vec%d" % k], v["vec"], out)
                self.assertEqual(v["pc%d" % k], v["fn"] & ~1, out)
        self.assertEqual(len(re.findall(r"REFUSED Cannot access memory at address", out)), 3, out)
        for reason in ("bits above the 8 pins", "end of SRAM", "nothing at 0x50000000"):
            self.assertIn(reason, out)
        self.assertEqual(out.count("Breakpoint 1, CyDelay"), 2, out)
        self.assertEqual((v["pc_again"], v["ms"]), (v["fn"] & ~1, 100), out)
        self.assertNotIn("Invalid remote reply", out)
        self.assertNotIn("remote failure reply", out)

    def test_connecting_shows_the_core_in_the_reset_handler(self):
        # The frame gdb prints on connect is the function PC is in, not a helper inlined there.
        with Emulator(["--readings", "1"], report=False) as emu:
            out = gdb_batch(emu.port, ["info symbol $pc", "kill"])
            emu.wait()
        self.assertRegex(out, r"\bReset(\(\))? in section \.text")
        first = out.strip().splitlines()[0]
        self.assertRegex(first, r"^(0x[0-9a-f]+ in )?Reset \(\) at .*startup\.cpp:\d+$", out)

    def test_next_over_the_delay_lands_on_the_next_line_and_the_run_is_the_undebugged_one(self):
        # CyDelay runs from SRAM: a call from flash that went through the linker's veneer (no
        # line information) made `next` stop in the veneer.
        delay = source_line("app/main.cpp", "CyDelay(100);")
        loop = source_line("app/main.cpp", "for (;;)")
        args = ["--readings", "3"]
        console, _, status = plain_run(args, report=False)
        script = ["break main.cpp:%d" % delay, "continue", "next", "frame", "delete", "continue"]
        with Emulator(args, report=False) as emu:
            out = gdb_batch(emu.port, script)
            dstatus, dconsole, _, _ = emu.wait()
        self.assertNotIn("veneer", out)
        self.assertRegex(out, r"(?m)^#0\s+main \(\) at .*main\.cpp:%d$" % loop, out)
        self.assertIn("exited normally", out)
        self.assertEqual((dstatus, dconsole), (status, console))

    def test_gdb_single_steps_with_the_targets_own_step(self):
        # Offered as a probe offers it: gdb steps with vCont;s, instead of stepping in software
        # (a breakpoint on every possible next instruction, then a continue) as it does for a
        # target that does not say it can.
        script = ["break main", "continue", "delete", "set debug remote 1",
                  "stepi", "stepi", "stepi", "set debug remote 0", "kill"]
        with Emulator(["--readings", "1"], report=False) as emu:
            out = gdb_batch(emu.port, script)
            emu.wait()
        sent = re.findall(r"Sending packet: \$([^#]*)#", out)
        self.assertEqual(len([p for p in sent if p.startswith("vCont;s")]), 3, sent)
        self.assertFalse([p for p in sent if p.startswith(("Z0", "Z1"))], sent)

    def test_load_then_reset_runs_the_loaded_image_after_every_reset(self):
        # `load` writes the chip's flash, which keeps it across resets until it is written again:
        # the board contract suite, loaded over the weighing image, is what runs after one reset
        # or three; the weighing image loaded back is the weighing run again.
        contract = os.path.join(os.path.dirname(os.environ["PONDUS_ELF"]), "board_contract.elf")
        weighing = os.environ["PONDUS_ELF"]
        suite = ["--absent", "--seconds", "2"]  # the contract suite wants nothing on the wires
        readings = ["--readings", "2"]

        def undebugged(elf, args):
            return subprocess.run([os.environ["PONDUS_EMU"], "--image", elf] + args,
                                  capture_output=True, timeout=120).stdout

        expected = undebugged(contract, suite)
        self.assertIn(b"done ", expected)
        for resets in (1, 3):
            with self.subTest(resets=resets):
                script = ["file " + contract, "load"] + ["monitor reset"] * resets + [
                    "maintenance flush register-cache", "info symbol $pc", "continue"]
                with Emulator(suite, report=False) as emu:
                    out = gdb_batch(emu.port, script)
                    status, console, err, _ = emu.wait()
                self.assertIn("exited normally", out)
                self.assertEqual(status, 0, err)
                self.assertEqual(console, expected)
        # The emulator knows the symbols of its --image alone: while the flash holds other bytes,
        # what hangs on them (the configuration at main, the delay's cycles) is not claimed for
        # the run. Loaded back, the weighing image is judged as ever.
        for loads, args, judged in (([contract], suite, False),
                                    ([contract, weighing], readings, True)):
            with self.subTest(loads=[os.path.basename(e) for e in loads]):
                script = sum((["file " + elf, "load", "monitor reset"] for elf in loads), [])
                script += ["break main", "continue", "delete", "continue"]
                with Emulator(args) as emu:
                    out = gdb_batch(emu.port, script)
                    status, console, err, report = emu.wait()
                self.assertIn("Breakpoint 1, main ()", out)
                self.assertEqual((status, console), (0, undebugged(loads[-1], args)), err)
                self.assertEqual(report["config_at_main"] is not None, judged, report)
                self.assertEqual(report["cydelay_cycles"] is not None, judged, report)

    def test_breakpoints_in_flash_take_the_chips_four_comparators(self):
        # From the memory map gdb knows flash from RAM: `break` in flash is a hardware
        # breakpoint, as through a probe, and the fifth in flash cannot be inserted; in SRAM
        # (CyDelay's loop) a breakpoint costs no comparator. A write into flash is gdb's own
        # refusal; `load` erases and writes it with the flash commands.
        in_flash = ["read()", "PD_SCK_Write", "DOUT_Read", "get_units", "UART_UartPutString"]
        script = ["break " + f for f in in_flash] + ["break pondus_delay_loop", "python\n"
                  "try:\n"
                  "    gdb.execute('continue')\n"
                  "except gdb.error as e:\n"
                  "    print('REFUSED', e)\n"
                  "end",
                  "monitor why", "delete 5", "continue", "python\n"
                  "try:\n"
                  "    gdb.execute('set var *(unsigned *)0x100 = 0')\n"
                  "except gdb.error as e:\n"
                  "    print('FLASH', e)\n"
                  "end",
                  "set debug remote 1", "load", "set debug remote 0", "kill"]
        with Emulator(["--readings", "1"], report=False) as emu:
            out = gdb_batch(emu.port, script)
            emu.wait()
        for n in range(1, 6):
            self.assertRegex(out, r"Breakpoint %d at 0x[0-9a-f]+: file" % n)
        self.assertIn("Could not insert hardware breakpoints", out)
        self.assertIn("the chip's 4 breakpoint comparators are all in use", out)
        self.assertRegex(out, r"\nBreakpoint [1-4], ", out)  # four of them, and they work
        self.assertRegex(out, r"FLASH .*flash", out)
        self.assertIn("$vFlashErase:", out)
        self.assertIn("$vFlashWrite:", out)
        self.assertIn("$vFlashDone", out)

    def test_next_runs_through_the_ready_wait_and_stepi_is_one_instruction(self):
        # `next` over the ready wait (inlined into read(), a call per poll): gdb steps it one
        # instruction a request once it has stepped over the first call, and the server runs on
        # where gdb would only step again; it lands on the read's next line. A `stepi N` right
        # after it, and one at the prompt, run N instructions exactly. `step` still enters a
        # function. The run then ends as the undebugged one.
        wait = source_line("hx711/hx711.cpp", "wait_until_ready();")
        after = source_line("hx711/hx711.cpp", "uint8 data[3] = {0, 0, 0};")
        units = source_line("app/main.cpp", "get_units(1);")
        instructions = 'python print("VAL %s=" + gdb.execute("monitor time", to_string=True)' \
                       '.split(" cycles, ")[1].split(" instructions")[0])'
        # The first `next` takes gdb from the inlined wait's loop (where the breakpoint stops) to
        # its call in read(); the second one steps over it.
        script = ["break hx711.cpp:%d" % wait, "continue", "continue", "delete", "next",
                  "next", "frame", instructions % "before1", "stepi 7", instructions % "after1",
                  "stepi", instructions % "after2",
                  "break main.cpp:%d" % units, "continue", "delete", "step", "frame", "continue"]
        args = ["--readings", "3"]
        console, _, status = plain_run(args, report=False)
        with Emulator(args, report=False) as emu:
            out = gdb_batch(emu.port, script)
            dstatus, dconsole, _, _ = emu.wait()
        self.assertRegex(out, r"(?m)^#0\s+read \(\) at .*hx711\.cpp:%d$" % after, out)
        v = values(out)
        self.assertEqual(v["after1"] - v["before1"], 7, out)
        self.assertEqual(v["after2"] - v["after1"], 1, out)
        self.assertRegex(out, r"(?m)^#0\s+get_units \(times=.*\) at .*hx711\.cpp:\d+$", out)
        self.assertIn("exited normally", out)
        self.assertEqual((dstatus, dconsole), (status, console))

    def test_watchpoints_on_peripheral_registers_and_the_run_is_the_undebugged_one(self):
        # A watchpoint comparator watches any address the core reaches, peripheral registers
        # included: the pin-state read of every DOUT poll, the set-register store of every PD_SCK
        # rise. The core stops at the accessing instruction before the access reaches the model,
        # so each poll and each edge happens once: the run's timing and polls are the undebugged
        # run's.
        args = ["--readings", "2"]
        console, report, status = plain_run(args)
        script = ["break main", "continue", "delete",
                  "rwatch *(unsigned *)0x40040204", "continue", "bt 1", "continue", "bt 1",
                  "delete", "awatch *(unsigned *)0x40040240", "continue", "bt 1",
                  'printf "VAL dr=%u\\n", *(unsigned *)0x40040200',
                  "continue", "delete", "continue"]
        with Emulator(args) as emu:
            out = gdb_batch(emu.port, script)
            dstatus, dconsole, _, dreport = emu.wait()
        self.assertEqual(len(re.findall(r"Hardware read watchpoint \d+: \*\(unsigned \*\)"
                                        r"0x40040204\s+Value = \d+", out)), 2, out)
        self.assertEqual(len(re.findall(r"#0 .*DOUT_Read", out)), 2, out)
        self.assertRegex(out, r"Hardware access \(read/write\) watchpoint \d+: "
                              r"\*\(unsigned \*\)0x40040240")
        self.assertRegex(out, r"#0 .*PD_SCK_Write \(value=.*1")
        self.assertEqual(values(out)["dr"] >> 5 & 1, 1, out)  # reported once the store is done
        self.assertIn("exited normally", out)
        self.assertEqual((dstatus, dconsole), (status, console))
        for key in ("wall_seconds", "speed", "max_rss_kb", "fast_paths"):
            report.pop(key)
            dreport.pop(key)
        self.assertEqual(dreport, report)

    def test_a_debugger_reads_dout_as_the_pin_is_now(self):
        # Every result is 1: the firmware's last DOUT sample of a read is its bit 0, a 1, and the
        # chip then holds DOUT high until its next result, which is ready by the end of the
        # loop's 100 ms delay. Halted there, a read of port 2's pin state shows the pin as it is
        # (low), not as the firmware last found it; the run goes on as undebugged.
        rearm = source_line("app/main.cpp", "hx711_init(128);  // re-arm")
        with tempfile.TemporaryDirectory() as d:
            codes = os.path.join(d, "ones.codes")
            with open(codes, "w") as f:
                f.write("1\n" * 40)
            args = ["--codes", codes]
            console, _, status = plain_run(args, report=False)
            script = ["break main.cpp:%d" % rearm, "continue", "continue", "delete",
                      'printf "VAL ps=%u\\n", *(unsigned *)0x40040204',
                      'printf "VAL again=%u\\n", *(unsigned *)0x40040204', "continue"]
            with Emulator(args, report=False) as emu:
                out = gdb_batch(emu.port, script)
                dstatus, dconsole, _, _ = emu.wait()
        v = values(out)
        self.assertEqual(v["ps"] >> 4 & 1, 0, out)
        self.assertEqual(v["again"], v["ps"])
        self.assertIn("exited normally", out)
        self.assertEqual((dstatus, dconsole), (status, console))

    @ctest("long")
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
