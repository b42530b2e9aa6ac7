#!/usr/bin/env python3
"""tests/support/unittest_cases.py on scratch modules: which cases it finds, the labels it gives
each in a plain and a sanitized build, and the modules it refuses."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unittest_cases.py")

MODULE = '''
import unittest
from support import ctest


class Helper:  # no TestCase: its test_ methods are no cases
    def test_not_a_case(self):
        pass


class Base(unittest.TestCase):
    pass


@ctest(kind="emulator")
class Runs(Base):  # a TestCase through a class of the module
    def test_plain(self):
        pass

    @ctest("long", cost=7)
    def test_whole_run(self):
        pass

    @ctest(sanitized="long")
    def test_slow_under_sanitizers(self):
        pass

    @ctest(kind=(), sanitized="skip")
    def test_not_under_sanitizers(self):
        pass

    def helper(self):
        pass


class Lone(unittest.TestCase):
    @ctest("long", sanitized="fast", kind=("golden", "emulator"))
    def test_both_kinds(self):
        pass
'''


def run(build, *sources):
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for i, text in enumerate(sources):
            paths.append(os.path.join(d, "m%d_test.py" % i))
            with open(paths[-1], "w") as f:
                f.write(textwrap.dedent(text))
        p = subprocess.run([sys.executable, SCRIPT, "--build", build, *paths],
                           capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout.split("\n")[:-1], p.stderr


class UnittestCases(unittest.TestCase):
    def test_cases_and_their_labels_in_each_build(self):
        cases = [
            ("plain", ["m0_test Runs.test_plain fast,emulator -",
                       "m0_test Runs.test_whole_run long,emulator 7",
                       "m0_test Runs.test_slow_under_sanitizers fast,emulator -",
                       "m0_test Runs.test_not_under_sanitizers fast -",
                       "m0_test Lone.test_both_kinds long,golden,emulator -"]),
            ("sanitized", ["m0_test Runs.test_plain fast,emulator -",
                           "m0_test Runs.test_slow_under_sanitizers long,emulator -",
                           "m0_test Lone.test_both_kinds fast,golden,emulator -"]),
        ]
        for build, expected in cases:
            with self.subTest(build=build):
                status, out, err = run(build, MODULE)
                self.assertEqual(status, 0, err)
                self.assertEqual(out, expected)

    def test_every_module_given_is_read(self):
        status, out, err = run("plain", MODULE, "import unittest\n\n\nclass T(unittest.TestCase):\n"
                                                "    def test_x(self):\n        pass\n")
        self.assertEqual(status, 0, err)
        self.assertEqual(out[-1], "m1_test T.test_x fast -")

    def test_modules_it_cannot_register_are_refused_with_the_place(self):
        head = "import unittest\n\n\nclass T(unittest.TestCase):\n"
        cases = [
            ("a tier that is none", head + "    @ctest('slow')\n    def test_x(self):\n"
                                           "        pass\n", "m0_test.py:6: T.test_x"),
            ("an argument that is no literal", head + "    @ctest(TIER)\n    def test_x(self):\n"
                                                      "        pass\n", "literals only"),
            ("two cases of one name", head + "    def test_x(self):\n        pass\n\n\n"
                                             "class U(unittest.TestCase):\n"
                                             "    def test_x(self):\n        pass\n",
             "a second case of that name"),
            ("no Python", "def (:\n", "unittest_cases:"),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                status, out, err = run("plain", text)
                self.assertEqual(status, 1)
                self.assertEqual(out, [])
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
