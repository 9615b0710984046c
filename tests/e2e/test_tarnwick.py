"""Command line of `tarnwick`: argument checks and the script file, which
fail before anything of the runtime starts."""

import os
import subprocess
import tempfile
import unittest

TARNWICK = os.environ.get("TARNWICK", "tarnwick")
TIMEOUT = 30


def run(*args, cwd=None):
    return subprocess.run([TARNWICK, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=TIMEOUT, cwd=cwd)


class TarnwickCommandLine(unittest.TestCase):
    def test_wrong_argument_counts_print_the_usage_line(self):
        for args in ([], ["a", "b", "c"]):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, "Usage: tarnwick config_file [script_file]\n")
                self.assertEqual(r.stdout, "")

    def test_missing_script_fails_before_start_up(self):
        with tempfile.TemporaryDirectory(prefix="tarnwick.") as d:
            r = run("no.cfg", "missing.lpc", cwd=d)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr, "tarnwick: cannot open script file: missing.lpc\n")
            self.assertEqual(r.stdout, "")
            self.assertEqual(os.listdir(d), [], "nothing written: no debug log")


if __name__ == "__main__":
    unittest.main()
