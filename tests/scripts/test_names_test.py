#!/usr/bin/env python3
"""Every test that CTest knows has a name of printable text that is the same in every build, so
that `ctest -R`, a CI log and two builds of one commit name a test alike. A parameterised
suite whose parameter GoogleTest cannot print puts the parameter's bytes into the CTest name,
pointers among them, which change from one build (and one run) to the next; the cure is a
PrintTo beside the parameter's type.

    test_names_test.py CTEST BUILD_DIR
"""

import json
import os
import re
import subprocess
import sys
import unittest

CTEST = sys.argv.pop(1) if len(sys.argv) > 2 else "ctest"
BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "."

# What GoogleTest prints for a value it has no printer for: "208-byte object <1F-98 ...>".
BYTE_DUMP = re.compile(r"\d+-byte object <")


def listed_tests():
    shown = subprocess.run([CTEST, "--test-dir", BUILD, "--show-only=json-v1"], check=True,
                           capture_output=True)
    return json.loads(shown.stdout.decode("utf-8", "surrogateescape"))["tests"]


def environment_of(test):
    env = dict(os.environ)
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            env.update(item.split("=", 1) for item in prop["value"] if "=" in item)
    return env


class TestNames(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tests = listed_tests()

    def test_every_name_is_printable_and_holds_no_bytes_of_its_parameter(self):
        wrong = [test["name"] for test in self.tests
                 if not re.fullmatch(r"[\x20-\x7e]+", test["name"]) or BYTE_DUMP.search(test["name"])]
        self.assertEqual(wrong, [])

    def test_every_test_program_lists_the_same_names_twice(self):
        # Two runs place memory apart, as two builds do: a name that carries an address differs.
        programs = {}
        for test in self.tests:
            command = test.get("command") or []
            if any(arg.startswith("--gtest_filter=") for arg in command) and os.path.exists(command[0]):
                programs.setdefault(command[0], environment_of(test))
        self.assertTrue(programs)
        differing = []
        for program, env in sorted(programs.items()):
            first, second = (subprocess.run([program, "--gtest_list_tests"], env=env, timeout=60,
                                            capture_output=True).stdout for _ in range(2))
            if first != second:
                differing.append(os.path.relpath(program, BUILD))
        self.assertEqual(differing, [])


if __name__ == "__main__":
    unittest.main()
