"""The dump_prog efun writes the program dump where the LPC caller asked:
runs the harness test /test/dump_prog.c in a scratch copy of the harness
mudlib and reads back the files it wrote."""

import os
import shutil
import subprocess
import tempfile
import unittest

DRIVER = os.environ.get("DRIVER", "driver")
TESTS_DIR = os.environ.get("TESTS_DIR", os.path.join(os.path.dirname(__file__), ".."))
HARNESS = os.path.join(TESTS_DIR, "lpc")
TIMEOUT = 60


class DumpProg(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="dump_prog.")
        cls.mudlib = os.path.join(cls.scratch, "mudlib")
        shutil.copytree(os.path.join(HARNESS, "mudlib"), cls.mudlib)
        shutil.copy(os.path.join(HARNESS, "harness.cfg"), cls.scratch)
        os.makedirs(os.path.join(cls.scratch, "log"), exist_ok=True)
        os.makedirs(os.path.join(cls.mudlib, "log"), exist_ok=True)
        cls.run_result = subprocess.run([DRIVER, "harness.cfg", "-f/test/dump_prog.c"], cwd=cls.scratch,
                                        capture_output=True, text=True, timeout=TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def read(self, name):
        with open(os.path.join(self.mudlib, name), encoding="utf-8") as f:
            return f.read()

    def test_harness_passes(self):
        r = self.run_result
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("3 passed, 0 failed", r.stdout.splitlines())

    def test_named_file_with_disassembly_and_lines(self):
        text = self.read("log/dump3")
        self.assertTrue(text.startswith("NAME: /test/dump_prog.c\nINHERITS:\n"), text[:200])
        for part in ("\n;;; test/dump_prog.c\n\nGlobals:\n   0: counts\n",
                     "\nDISASSEMBLY:\n\n;; Function: ",
                     # Simulated efuns by name, in calls and in function pointers.
                     '; "test_expect" args: 4\n',
                     '; <simul_efun> "test_counts"\n',
                     "\n;;;  *** Line Number Info ***\n\nabsolute line -> (file, line) table:\n",
                     " [test/dump_prog.c]\n",
                     "\naddress -> absolute line table:\n0000-"):
            self.assertIn(part, text)

    def test_program_with_no_function_of_its_own(self):
        text = self.read("log/dump_inherits")
        self.assertTrue(text.startswith("NAME: /test/helpers/dump/inherits_only.c\nINHERITS:\n"), text[:200])
        self.assertIn("test/helpers/dump/readonly", text)
        self.assertIn("\nDISASSEMBLY:\n", text)

    def test_default_file(self):
        # The last call passed flags 1 and a file that is no string.
        text = self.read("PROG_DUMP")
        self.assertTrue(text.startswith("NAME: /test/dump_prog.c\n"), text[:200])
        self.assertIn("\nDISASSEMBLY:\n", text)
        self.assertNotIn("Line Number Info", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
