#!/usr/bin/env python3
"""Every program in scripts/, found by listing the folder, answers --help (and -h) with its
usage on standard output and exit status 0, says nothing on standard error, and does nothing
else: no install, build, run or argument taken for a file name.

scripts/run prints the simulator's options after its own: PONDUS_SIM in the environment is the
one it runs, so that the test builds nothing."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIM = os.environ.get("PONDUS_SIM", "")
SCRIPTS = os.path.join(ROOT, "scripts")


def programs():
    return sorted(name for name in os.listdir(SCRIPTS)
                  if os.path.isfile(os.path.join(SCRIPTS, name))
                  and os.access(os.path.join(SCRIPTS, name), os.X_OK))


class Help(unittest.TestCase):
    def test_every_script_answers_help_with_its_usage(self):
        found = programs()
        self.assertTrue(found, "no program in scripts/")
        for name in found:
            for option in ("--help", "-h"):
                with self.subTest(script=name, option=option), \
                        tempfile.TemporaryDirectory() as cwd:
                    env = dict(os.environ, PONDUS_SIM=SIM)
                    p = subprocess.run([os.path.join(SCRIPTS, name), option], cwd=cwd, env=env,
                                       capture_output=True, stdin=subprocess.DEVNULL,
                                       timeout=120)
                    out = p.stdout.decode(errors="replace")
                    err = p.stderr.decode(errors="replace")
                    self.assertEqual(p.returncode, 0, f"{name} {option}: exit {p.returncode}\n{err}")
                    self.assertEqual(err, "", f"{name} {option} wrote on standard error")
                    # The usage names the program as one calls it.
                    self.assertIn(name, out, f"{name} {option}: no usage on standard output")
                    self.assertEqual(os.listdir(cwd), [], f"{name} {option} made files")
                    if name == "run":
                        self.assertIn("usage: pondus-sim", out, "run --help: no simulator options")


if __name__ == "__main__":
    unittest.main()
