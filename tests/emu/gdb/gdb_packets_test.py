"""Malformed, oversized and out-of-order input against pondus-emu's GDB server: each gets the
protocol's answer or a clean close, and the server keeps serving."""

import os
import random
import re
import socket
import subprocess
import time
import unittest

from gdb_support import ELF, Emulator, ctest, gdb_batch, packet, plain_run, replies

STOP = packet("S05")  # the answer to "?" while halted at the reset vector
QUERY = packet("?")
PACKET_TIMEOUT_S = 2.0  # PACKET_TIMEOUT_MS in emu/gdb_server.h


def hexs(text):
    return text.encode().hex()


# (case, bytes sent, the exact bytes the server answers them with) - in ack mode, so every
# packet taken is acknowledged with "+" and every broken one refused with "-".
CASES = [
    ("bad checksum", b"$g#00", b"-"),
    ("checksum not hex", b"$?#zz", b"-"),
    ("cut off by a new packet", b"$m0,4", b"-"),
    ("oversized", b"$" + b"a" * 5000 + b"#00", b"+" + packet("E01")),
    ("unknown command", packet("vFooBar"), b"+" + packet("")),
    ("binary garbage outside a packet", bytes(range(4, 36)) + bytes(range(0x80, 0x100)), b""),
    ("binary garbage inside a packet", packet(b"\xff\xfe\x80\x01\x7f"), b"+" + packet("")),
    ("stray acknowledgements", b"+++", b""),
    ("memory read with bad hex", packet("mzz,4"), b"+" + packet("E01")),
    ("memory read without a length", packet("m20000000"), b"+" + packet("E01")),
    ("memory read outside the map", packet("m50000000,4"), b"+" + packet("E01")),
    ("register beyond the description", packet("p99"), b"+" + packet("E01")),
    ("register file too short", packet("G1234"), b"+" + packet("E01")),
    ("binary write ending in an escape", packet(b"X20000000,1:}"), b"+" + packet("E01")),
    ("binary write of the wrong length", packet(b"X20000000,4:ab"), b"+" + packet("E01")),
    ("hex write of odd length", packet("M20000000,1:a"), b"+" + packet("E01")),
    ("unknown breakpoint type", packet("Z9,100,2"), b"+" + packet("")),
    ("watchpoint of three bytes", packet("Z2,20000000,3"), b"+" + packet("E01")),
    ("peripheral write not a whole word", packet("M40040200,1:20"), b"+" + packet("E01")),
    ("vCont without an action", packet("vCont;"), b"+" + packet("E01")),
    ("monitor command in bad hex", packet("qRcmd,zz"), b"+" + packet("E01")),
    ("features of an unknown annex", packet("qXfer:features:read:foo.xml:0,100"),
     b"+" + packet("E00")),
]


# Requests the target refuses, each with words the reason must hold: (case, packet, reason).
REFUSED = [
    ("peripheral register written byte by byte", "M40040200,1:20", "whole aligned word"),
    ("memory write into flash", "M100,4:ffffffff", "flash is programmed"),
    ("write crossing the end of flash", "X3fffe,4:abcd", "flash is programmed"),
    ("write crossing the end of SRAM", "M20007ffe,4:00000000", "end of SRAM"),
    ("write where nothing is mapped", "M50000000,4:00000000", "nothing at 0x50000000"),
    ("value the register refuses", "M40040200,4:ffffffff", "bits above the 8 pins"),
    ("write to a read-only register", "M40040204,4:00000000", "read only"),
    ("binary write where nothing is mapped", "X60000000,2:ab", "nothing at 0x60000000"),
]


def said(data):
    """The text of the O packets in `data` (the console output of a monitor command)."""
    return b"".join(bytes.fromhex(r[1:].decode()) for r in replies(data)
                    if r.startswith(b"O") and r != b"OK").decode()


@ctest(kind="emulator")
class Packets(unittest.TestCase):
    def query_answers(self, client):
        data, alive = client.recv_until(lambda d: STOP in d)
        self.assertTrue(alive)
        return data

    def test_each_bad_input_gets_its_answer_and_the_server_keeps_serving(self):
        with Emulator(["--readings", "1"], report=False) as emu:
            c = emu.client()
            for name, sent, answer in CASES:
                with self.subTest(case=name):
                    c.send(sent + QUERY)
                    data = self.query_answers(c)
                    got = data[: data.index(b"+" + STOP)]
                    self.assertEqual(got, answer)
            # The target is as it was: memory and registers still answer.
            c.send(packet("m0,8"))
            data, _ = c.recv_until(lambda d: len(replies(d)) == 1)
            self.assertEqual(len(replies(data)[0]), 16)
            c.send(packet("vKill;1"))
            data, _ = c.recv_until(lambda d: b"OK" in d)
            status, _, err, _ = emu.wait()
            self.assertNotEqual(status, 0)
            self.assertIn("killed", err)
            # Killed at the reset vector: there is no configuration at main to judge.
            self.assertNotIn("configuration at main", err)

    def test_a_refused_request_gets_one_reply_and_the_next_request_its_own(self):
        # gdb takes the first packet after a request as its reply: a refusal is one E01, and
        # the reason is kept for `monitor why`, whose text gdb shows.
        with Emulator(["--readings", "1"], report=False) as emu:
            c = emu.client()
            c.send(packet("QStartNoAckMode"))
            c.recv_until(lambda d: packet("OK") in d)
            c.send(packet("m0,4"))
            data, _ = c.recv_until(lambda d: len(replies(d)) == 1)
            vectors = replies(data)[0]
            for name, request, reason in REFUSED:
                with self.subTest(case=name):
                    c.send(packet(request) + packet("m0,4"))
                    data, _ = c.recv_until(lambda d: len(replies(d)) == 2)
                    self.assertEqual(replies(data), [b"E01", vectors])
                    c.send(packet("qRcmd," + hexs("why")))
                    data, _ = c.recv_until(lambda d: d.endswith(packet("OK")))
                    self.assertIn(reason, said(data))
                    self.assertIn("0x%08x" % int(request[1:request.index(",")], 16),
                                  said(data).lower())
            # An unknown monitor command is answered with text, not with an error.
            c.send(packet("qRcmd," + hexs("frobnicate")) + packet("m0,4"))
            data, _ = c.recv_until(lambda d: d.endswith(packet(vectors)))
            self.assertIn('unknown monitor command "frobnicate"', said(data))
            self.assertEqual(replies(data)[-2:], [b"OK", vectors])
            c.send(packet("vKill;1"))
            c.recv_until(lambda d: b"OK" in d)
            emu.wait()

    def test_the_chips_comparators_and_no_more(self):
        # A Cortex-M0 has 4 breakpoint comparators, for code below 0x2000_0000 (flash), and 2
        # watchpoint comparators, each on a block of 2^n bytes aligned to its size. Breakpoints
        # in SRAM are BKPT instructions, any number. --gdb-no-limits lifts the counts.
        flash = [0x100 + 4 * k for k in range(5)]
        sram = [0x20000100 + 2 * k for k in range(8)]
        # (request, its answer as the chip has it, its answer with the limits lifted)
        steps = [("Z1,%x,2" % a, "OK", "OK") for a in flash[:3]]
        steps += [("Z0,%x,2" % flash[3], "OK", "OK"),                 # flash: a comparator too
                  ("Z1,%x,2" % flash[0], "OK", "OK"),                 # set again: the same one
                  ("Z1,%x,2" % flash[4], "4 breakpoint comparators", "OK"),
                  ("Z0,%x,2" % flash[4], "4 breakpoint comparators", "OK")]
        steps += [("Z%d,%x,2" % (k % 2, a), "OK", "OK") for k, a in enumerate(sram)]
        steps += [("z1,%x,2" % flash[1], "OK", "OK"), ("Z1,%x,2" % flash[4], "OK", "OK")]
        steps += [("Z2,20000400,4", "OK", "OK"), ("Z3,40040204,4", "OK", "OK"),  # a register
                  ("Z4,20000500,8", "2 watchpoint comparators", "OK"),
                  ("z3,40040204,4", "OK", "OK"),
                  ("Z4,20000504,8", "aligned", "OK"), ("Z2,20000600,6", "power of two", "OK"),
                  ("Z2,20000000,10000", "32768", "OK"),
                  ("Z4,20000500,8", "OK", "OK")]
        for limits in (True, False):
            with self.subTest(limits=limits):
                with Emulator(["--readings", "1"] + ([] if limits else ["--gdb-no-limits"]),
                              report=False) as emu:
                    c = emu.client()
                    c.send(packet("QStartNoAckMode"))
                    c.recv_until(lambda d: packet("OK") in d)
                    for request, limited, lifted in steps:
                        answer = limited if limits else lifted
                        c.send(packet(request))
                        data, _ = c.recv_until(lambda d: len(replies(d)) == 1)
                        if answer == "OK":
                            self.assertEqual(replies(data), [b"OK"], request)
                            continue
                        self.assertEqual(replies(data), [b"E01"], request)
                        c.send(packet("qRcmd," + hexs("why")))
                        data, _ = c.recv_until(lambda d: d.endswith(packet("OK")))
                        self.assertIn(answer, said(data), request)
                    c.send(packet("vKill;1"))
                    c.recv_until(lambda d: b"OK" in d)
                    emu.wait()

    def test_flash_is_written_by_the_flash_commands(self):
        # As through a probe: gdb learns from the memory map that 0 .. 0x3_FFFF is flash in
        # rows of 256 bytes, erases and writes it with vFlashErase, vFlashWrite and vFlashDone,
        # and a memory write there is refused.
        with Emulator(["--readings", "1"], report=False) as emu:
            c = emu.client()
            c.send(packet("QStartNoAckMode"))
            c.recv_until(lambda d: packet("OK") in d)
            c.send(packet("qXfer:memory-map:read::0,fff"))
            data, _ = c.recv_until(lambda d: len(replies(d)) == 1)
            memory_map = replies(data)[0]
            self.assertTrue(memory_map.startswith(b"l"), memory_map)
            self.assertRegex(memory_map, rb'<memory type="flash" start="0x0" length="0x40000">'
                                         rb'\s*<property name="blocksize">0x100</property>')
            row = bytes(range(256))
            for request, answer in [("vFlashErase:3fe00,200", b"OK"),
                                    (b"vFlashWrite:3ff00:" + row.replace(b"}", b"}]")
                                     .replace(b"#", b"}\x03").replace(b"$", b"}\x04")
                                     .replace(b"*", b"}\x0a"), b"OK"),
                                    ("vFlashDone", b"OK"),
                                    ("m3fe00,4", b"00000000"),          # erased
                                    ("m3ff00,10", row[:16].hex().encode()),
                                    ("vFlashErase:3ff80,80", b"E01"),   # not a whole row
                                    ("M3ff00,1:ff", b"E01")]:           # memory write
                with self.subTest(request=request[:24]):
                    c.send(packet(request))
                    data, _ = c.recv_until(lambda d: len(replies(d)) == 1)
                    self.assertEqual(replies(data), [answer])
            c.send(packet("vKill;1"))
            c.recv_until(lambda d: b"OK" in d)
            emu.wait()

    @ctest(sanitized="long", cost=6)
    def test_the_console_kept_for_monitor_console_is_bounded(self):
        # The last 64 KB the console sent, however long the run: 1700 readings are about 80 KB.
        kept = 64 * 1024
        console, _, _ = plain_run(["--readings", "1700"], report=False)
        delay = int([l for l in subprocess.run(["arm-none-eabi-nm", ELF], capture_output=True,
                                               text=True).stdout.splitlines()
                     if l.endswith(" _Z7CyDelaym")][0].split()[0], 16)
        with Emulator(["--readings", "1701"], report=False) as emu:
            c = emu.client()
            c.send(packet("QStartNoAckMode"))
            c.recv_until(lambda d: packet("OK") in d)
            c.send(packet("Z0,%x,2" % delay))
            c.recv_until(lambda d: packet("OK") in d)
            for _ in range(1700):  # stopped at the delay after each reading line
                c.send(packet("c"))
                c.recv_until(lambda d: b"$T05" in d, timeout=30)
            c.send(packet("qRcmd," + hexs("console")))
            data, _ = c.recv_until(lambda d: d.endswith(packet("OK")), timeout=30)
            text = said(data)
            c.send(packet("vKill;1"))
            c.recv_until(lambda d: b"OK" in d)
            emu.wait()
        head, _, body = text.partition(")\n")
        dropped = int(re.match(r"\(the first (\d+) bytes", head).group(1))
        self.assertIn("the last %d follow" % kept, head)
        body = body[:kept]  # the command ends its text with a line feed
        self.assertEqual(len(body), kept, text[:200])
        self.assertGreater(dropped, 0)
        self.assertEqual(body.encode(), console[dropped:dropped + kept])

    def test_no_ack_mode_drops_broken_packets_silently(self):
        with Emulator(["--readings", "1"], report=False) as emu:
            c = emu.client()
            c.send(packet("QStartNoAckMode"))
            data, _ = c.recv_until(lambda d: packet("OK") in d)
            self.assertEqual(data, b"+" + packet("OK"))
            c.send(b"$g#00" + b"$?#zz" + QUERY)
            data, _ = c.recv_until(lambda d: STOP in d)
            self.assertEqual(data, STOP)

    @ctest(cost=4)
    def test_a_half_sent_packet_is_closed_cleanly_and_the_next_debugger_is_served(self):
        with Emulator(["--readings", "1"], report=False) as emu:
            c = emu.client()
            c.send(b"$m0,4")
            start = time.monotonic()
            data, alive = c.recv_until(lambda d: False, timeout=PACKET_TIMEOUT_S + 5)
            self.assertIsNone(alive)  # the server hung up
            self.assertEqual(data, b"")
            self.assertGreaterEqual(time.monotonic() - start, PACKET_TIMEOUT_S * 0.9)
            c.close()
            # A packet whose bytes trickle in, one every 0.4 s: its time runs from its start, so
            # the server hangs up while the bytes still come (timed from its last byte, it never
            # would). Between two bytes the client waits for the hang-up itself.
            c = emu.client()
            start = time.monotonic()
            c.send(b"$m0,")
            closed_at = None
            while closed_at is None and time.monotonic() - start < 3 * PACKET_TIMEOUT_S:
                c.sock.settimeout(0.4)
                try:
                    if c.sock.recv(100) == b"":
                        closed_at = time.monotonic()
                        break
                    continue
                except socket.timeout:
                    pass
                except ConnectionResetError:
                    closed_at = time.monotonic()
                    break
                try:
                    c.send(b"0")
                except (BrokenPipeError, ConnectionResetError):
                    closed_at = time.monotonic()
            self.assertIsNotNone(closed_at, "a trickled packet kept the connection open")
            self.assertLess(closed_at - start, 2 * PACKET_TIMEOUT_S)
            c.close()
            # A debugger that vanishes mid-conversation, then one that behaves: it comes once
            # the server has hung up on the first (one that came sooner would be told that the
            # chip is taken).
            c = emu.client()
            c.send(b"$qSupported:multiprocess+;swbre")
            c.sock.shutdown(socket.SHUT_WR)
            _, alive = c.recv_until(lambda d: False)
            self.assertIsNone(alive)
            c.close()
            c = emu.client()
            c.send(QUERY)
            self.assertIn(STOP, self.query_answers(c))
            # A flood of garbage with no packet in it, then a query.
            c.send(b"\x00garbage#" * 100000 + QUERY)
            data, alive = c.recv_until(lambda d: STOP in d, timeout=20)
            self.assertTrue(alive)
            c.send(packet("vKill;1"))
            c.recv_until(lambda d: b"OK" in d)
            emu.wait()

    def test_a_ctrl_c_sent_right_behind_a_continue_stops_the_run(self):
        # A client that pauses at once: the 0x03 arrives in the same read as the continue.
        for resume in ("c", "vCont;c"):
            with self.subTest(resume=resume):
                with Emulator(["--seconds", "100000"], report=False) as emu:
                    c = emu.client()
                    c.send(packet(resume) + b"\x03")
                    data, alive = c.recv_until(lambda d: b"$T02" in d, timeout=20)
                    self.assertTrue(alive)
                    c.send(packet("qRcmd," + "time".encode().hex()))
                    data, _ = c.recv_until(lambda d: packet("OK") in d)
                    self.assertRegex(said(data), r"virtual time 0\.0+ s, 0 cycles")  # at once
                    c.send(packet("vKill;1"))
                    c.recv_until(lambda d: b"OK" in d)
                    emu.wait()

    def test_a_session_ends_with_its_last_reply_and_a_clean_close(self):
        # Bytes the server has not read when it hangs up (a Ctrl-C that comes as the run ends,
        # a flood behind a detach) must not turn its close into a reset: the client would lose
        # the last reply it has not read yet (gdb: "Remote communication error").
        late = b"+" * 200000  # acknowledgements: nothing the server answers
        for name, request, last in [("detach", "D", packet("OK")),
                                    ("kill", "vKill;1", packet("OK")),
                                    ("the run's end", "c", packet("W00"))]:
            with self.subTest(ending=name):
                with Emulator(["--seconds", "0.01"], report=False) as emu:
                    c = emu.client()
                    c.send(packet(request) + late)
                    try:
                        data, alive = c.recv_until(lambda d: False, timeout=20)
                    except ConnectionResetError:
                        self.fail("the server reset the connection")
                    self.assertIsNone(alive)
                    self.assertTrue(data.endswith(last), data)
                    c.close()
                    emu.wait()

    def test_a_second_debugger_is_told_at_once_that_the_chip_is_taken(self):
        with Emulator(["--readings", "1"], report=False) as emu:
            first = emu.client()
            first.send(QUERY)
            self.query_answers(first)
            second = emu.client()
            second.send(packet("qSupported:multiprocess+") + packet("vMustReplyEmpty"))
            data, _ = second.recv_until(lambda d: len(replies(d)) == 2)
            for r in replies(data):
                self.assertRegex(r, rb"^E\..*busy.*another debugger")
            # gdb shows the reason and gives up, while the first session goes on.
            out = gdb_batch(emu.port, [], timeout=30)
            self.assertRegex(out, r"Remote failure reply: E\..*busy")
            first.send(QUERY)
            self.assertIn(STOP, self.query_answers(first))
            first.send(packet("vKill;1"))
            first.recv_until(lambda d: b"OK" in d)
            emu.wait()

    @ctest(cost=6)
    def test_ctrl_c_halts_anywhere_and_the_run_goes_on_as_undebugged(self):
        # A step first (a halt at an instruction), then Ctrl-C at eight random moments of a run
        # at full speed: wherever the core halts, it goes on from there, so the run ends with
        # the bytes and the figures of the run without a debugger. The moments are drawn within
        # a hundredth of the run's wall time each, as the run without a debugger took it on this
        # machine, so that all eight come before its end however fast the machine is.
        # PONDUS_CTRL_C_SECONDS: the run's device seconds (shorter under the sanitizers).
        args = ["--seconds", os.environ.get("PONDUS_CTRL_C_SECONDS", "400")]
        console, report, status = plain_run(args)
        step_s = report["wall_seconds"] / 100
        rng = random.Random(5)
        with Emulator(args) as emu:
            c = emu.client()
            c.send(packet("s"))
            c.recv_until(lambda d: b"$T05" in d)
            for halt in range(8):
                c.send(packet("c"))
                time.sleep(rng.uniform(0.05, 1.0) * step_s)
                c.send(b"\x03")
                data, _ = c.recv_until(lambda d: b"$T02" in d or b"$W" in d, timeout=60)
                self.assertNotIn(b"$W", data, "the run ended before halt %d" % (halt + 1))
            c.send(packet("c"))
            data, _ = c.recv_until(lambda d: b"$W" in d, timeout=300)
            dstatus, dconsole, _, dreport = emu.wait(120)
        self.assertIn(packet("W00"), data)
        self.assertEqual((dstatus, dconsole), (status, console))
        for key in ("wall_seconds", "speed", "max_rss_kb", "fast_paths"):
            report.pop(key)
            dreport.pop(key)
        self.assertEqual(dreport, report)

    def test_listening_beyond_this_machine_is_warned_of(self):
        # The server has no authentication: reachable from the network, anyone may read and
        # write the emulated chip. Said once, on stderr; loopback addresses say nothing.
        for address, warned in (("0.0.0.0", True), ("127.0.0.2", False)):
            with self.subTest(address=address):
                with Emulator(["--readings", "1", "--gdb-listen", address], report=False) as emu:
                    c = emu.client() if address == "0.0.0.0" else None
                    if c is not None:
                        c.send(packet("vKill;1"))
                        c.recv_until(lambda d: b"OK" in d)
                        _, _, err, _ = emu.wait()
                    else:
                        err = emu.err.decode(errors="replace")
                self.assertEqual("warning" in err and address in err, warned, err)

    def test_a_failed_run_stops_with_sigsegv_then_reports_the_exit(self):
        with Emulator(["--readings", "1"], report=False) as emu:
            c = emu.client()
            # PC outside flash and SRAM: the first fetch is refused and the run fails.
            c.send(packet("Pf=00000030"))
            c.recv_until(lambda d: packet("OK") in d)
            c.send(packet("c"))
            data, _ = c.recv_until(lambda d: b"T0b" in d)
            self.assertIn("instruction fetch from 0x30000000", said(data))
            c.send(packet("g"))  # the state can still be read
            data, _ = c.recv_until(lambda d: len(replies(d)) == 1)
            self.assertEqual(len(replies(data)[0]), 8 * 21)
            c.send(packet("c"))
            data, _ = c.recv_until(lambda d: packet("W01") in d)
            status, _, err, _ = emu.wait()
            self.assertEqual(status, 1)
            self.assertIn("instruction fetch", err)


if __name__ == "__main__":
    unittest.main()
