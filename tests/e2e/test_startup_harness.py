"""The LPC test harness reports failing checks, errors, tests without checks
and files that do not load, with a summary line and a matching status, and
counts each test's waits for the disk."""

import os
import re
import subprocess
import sys
import unittest

DRIVER = os.environ.get("DRIVER", "driver")
TESTS_DIR = os.environ.get("TESTS_DIR", os.path.join(os.path.dirname(__file__), ".."))
RUNNER = os.path.join(TESTS_DIR, "lpc", "run_lpc_test.py")
# Only a guard against a hang: the waits' test writes out the whole volume
# twice, which took up to 50 s each beside four other writers to the disk.
TIMEOUT = 600


def run_harness(test_file):
    return subprocess.run([sys.executable, RUNNER, test_file], capture_output=True, text=True,
                          timeout=TIMEOUT, env=dict(os.environ, DRIVER=DRIVER))


class Harness(unittest.TestCase):
    def test_failures_are_reported_with_file_and_line(self):
        r = run_harness("selftest/failing.c")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        lines = r.stdout.splitlines()
        for expected in ("/selftest/failing.c:6: 1 + 1: expected 3, got 2",
                         "/selftest/failing.c:6: expected true: 0",
                         "FAIL test_check_fails",
                         "/selftest/failing.c:0: test_errors: error: \"*kaboom\"",
                         "/selftest/failing.c:0: test_without_checks: no checks ran",
                         "/selftest/failing.c:0: test_missing: no checks ran",
                         "1 passed, 4 failed"):
            self.assertIn(expected, lines, r.stdout)
        self.assertNotIn("FAIL test_passes", lines)

    def test_a_file_that_does_not_load_fails(self):
        r = run_harness("selftest/no_such_file.c")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("0 passed, 1 failed", r.stdout.splitlines())

    def test_waits_for_the_disk_count_for_what_they_cost(self):
        # (file, patterns of lines its run shows): a test past its bound
        # fails with its count of each kind, and one that writes without end
        # is stopped by the limit, in its own code or in the master's.
        cases = (
            ("selftest/waits.c",
             (re.escape("/selftest/waits.c:0: test_past_the_bound: 33 waits for the disk, more than 32: 9 writes, "
                        "1 whole-volume write-outs (8 each), 4 database commits (4 each)"),
              "FAIL test_past_the_bound",
              "3 passed, 1 failed")),
            ("selftest/write_loop.c",
             (re.escape("/selftest/write_loop.c:0: test_writes_without_end: 33 waits for the disk, more than 32: "
                        "33 writes, 0 whole-volume write-outs (8 each), 0 database commits (4 each)"),
              r"Eval interrupted: object (selftest/write_loop|master) cost limit reached, limit: 2000000 usec\.")),
        )
        for test_file, patterns in cases:
            with self.subTest(test_file):
                r = run_harness(test_file)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                lines = r.stdout.splitlines()
                for pattern in patterns:
                    self.assertTrue(any(re.fullmatch(pattern, line) for line in lines), pattern + "\n" + r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
