#!/usr/bin/env python3
"""scripts/include-graph on this repository and on small trees that break one rule each."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "include-graph")


def run(*args):
    p = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def tree(files):
    """A scratch tree (not a git checkout) holding `files`: {path: text}."""
    d = tempfile.TemporaryDirectory()
    for path, text in files.items():
        full = os.path.join(d.name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return d


class IncludeGraph(unittest.TestCase):
    def test_this_repository_keeps_the_rules(self):
        status, out, err = run("--check")
        self.assertEqual(status, 0, err)
        edges = set(line.rsplit(None, 1)[0] for line in out.splitlines())
        # The graph is read, not empty: the tool stands on the library, the library on the model.
        for edge in ("tools/pondus-emu -> emu", "tools/run -> tools/cli", "emu -> model",
                     "board/sim -> model", "app -> hx711", "hx711 -> console"):
            self.assertIn(edge, edges)

    def test_each_rule_fails_the_check_with_the_include_named(self):
        cases = [
            ("emu/core.cpp", '#include "tools/cli/cli.h"\n', "emu/ includes tools/"),
            ("model/chip.cpp", '#include "hx711/hx711.h"\n', "model/ includes hx711/"),
            ("model/line.h", '#include "emu/soc.h"\n', "model/ includes emu/"),
            ("app/main.cpp", '#include "board/psoc4ble/registers.h"\n',
             "app/ includes board/psoc4ble/"),
            ("hx711/hx711.cpp", '#include "app/main.h"\n', "hx711/ includes app/"),
            ("board/sim/sim_board.cpp", '#include "hx711/hx711.h"\n',
             "board/sim/ includes hx711/"),
            ("board/psoc4ble/pins.cpp", '#include "model/wires.h"\n',
             "board/psoc4ble/ includes model/"),
            ("emu/debug_port.cpp", "#include <unicorn/unicorn.h>\n", "only emu/core.cpp uses"),
            ("console/grammar.h", '#include "board/board.h"\n', "console/ includes board/"),
            ("model/line.cpp", '#include "console/protocol.h"\n', "model/ includes console/"),
            ("tools/cli/output.cpp", '#include "tools/run/scenario.h"\n',
             "tools/cli/ includes tools/run/"),
            ("tools/cli/json.h", '#include "model/wires.h"\n', "tools/cli/ includes model/"),
            ("tools/run/report.cpp", '#include "emu/soc.h"\n', "tools/run/ includes emu/"),
            ("tools/pondus-log/main.cpp", '#include "tools/run/scenario.h"\n',
             "tools/pondus-log/ includes tools/run/"),
            ("tools/pondus-log/plot.cpp", '#include "model/wires.h"\n',
             "tools/pondus-log/ includes model/"),
        ]
        for path, text, message in cases:
            with self.subTest(path=path):
                with tree({path: "// one line before\n" + text,
                           "tools/cli/cli.h": "", "hx711/hx711.h": "", "emu/soc.h": "",
                           "app/main.h": "", "model/wires.h": "",
                           "board/psoc4ble/registers.h": "", "board/board.h": "",
                           "console/protocol.h": "", "tools/run/scenario.h": ""}) as d:
                    status, _, err = run("--check", "--root", d)
                self.assertEqual(status, 1, err)
                self.assertIn("%s:2: " % path, err)
                self.assertIn(message, err)

    def test_what_the_rules_allow_passes(self):
        files = {
            "tools/pondus-emu/main.cpp": '#include "emu/machine.h"\n#include "board/sim/x.h"\n',
            "tests/emu/t.cpp": '#include "tools/cli/cli.h"\n#include "model/wires.h"\n',
            "board/sim/sim_board.h": '#include "model/wires.h"\n#include "board/board.h"\n',
            "emu/gpio.h": '#include "model/wires.h"\n',
            "emu/core.cpp": '#include <unicorn/unicorn.h>\n#include "emu/core.h"\n',
            "app/main.cpp": '#include "hx711/hx711.h"\n#include "board/board.h"\n'
                            '#include "console/protocol.h"\n',
            "hx711/hx711.cpp": '#include "console/protocol.h"\n',
            "tools/run/reading_lines.h": '#include "console/protocol.h"\n',
            "tools/run/scenario.h": '#include "tools/cli/cli.h"\n#include "model/wires.h"\n',
            "tools/pondus-log/main.cpp": '#include "tools/cli/cli.h"\n'
                                         '#include "tools/pondus-log/framer.h"\n',
            "tools/pondus-sim/main.cpp": '#include "tools/run/scenario.h"\n'
                                         '#include "board/sim/sim_board.h"\n',
        }
        with tree(files) as d:
            status, out, err = run("--check", "--root", d)
        self.assertEqual(status, 0, err)
        self.assertIn("tools/pondus-emu -> emu  1", out)
        self.assertIn("tools/run -> tools/cli  1", out)

    def test_help_prints_the_usage(self):
        status, out, _ = run("--help")
        self.assertEqual(status, 0)
        self.assertIn("usage:", out)


if __name__ == "__main__":
    unittest.main()
