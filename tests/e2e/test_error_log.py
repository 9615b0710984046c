"""Errors that no master "error_handler" takes are written to the debug log
by the driver itself: the error's text, its location, the call trace, and
the compile diagnostics behind a failed load.  Their text carries names and
values the mudlib's callers chose; none of it may write a raw control byte
into the log or start a line of its own there."""

import os
import subprocess
import tempfile
import unittest

from driver_support import BASE_MASTER, base_config

DRIVER = os.environ.get("DRIVER", "driver")
TARNWICK = os.environ.get("TARNWICK", "tarnwick")
TIMEOUT = 60

# An escape sequence that clears a terminal, then a line end and the start
# of a line the log never wrote (numbered per case, in LPC's own escapes).
FORGERY = r"\x1b[2J\r\nforged line %d"

# A master without "error_handler".
MASTER = BASE_MASTER + """\
void boom(string why) { error("boom\\n"); }
int flag(string t) {
%s
}
"""

# (what, LPC statement that raises, files the statement needs); the case's
# number is its position.  The first is left uncaught, which ends start-up;
# the others run inside catches before it.
CASES = [
    ("the error's own text", 'error("text ' + FORGERY % 0 + '\\n");', {}),
    ("an object name", 'call_other("/nowhere ' + FORGERY % 1 + '", "f");', {}),
    ("a missing inherit", 'load_object("/inherits");',
     {"inherits.c": 'inherit "/gone ' + FORGERY % 2 + '";\n'}),
    # The file's name ends a line; its source line holds a raw escape byte.
    ("a compile diagnostic", 'load_object("/broken \\nforged line 3");',
     {"broken \nforged line 3.c": 'int x = "\x1b[2J" + ;\n'}),
    ("an argument in the call trace", 'boom("' + FORGERY % 4 + '");', {}),
]


class UnhandledErrorsInTheDebugLog(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="error_log.")
        self.dir = self.scratch.name
        for d in ("lib", "log"):
            os.mkdir(os.path.join(self.dir, d))
        self.write("test.cfg", base_config("Error Log Test"))
        self.write("lib/simul_efun.c", "")

    def tearDown(self):
        self.scratch.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def log(self):
        with open(os.path.join(self.dir, "log", "debug.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def test_caller_text_is_escaped_in_every_part_of_the_report(self):
        body = [f"  catch {{ {statement} }};" for _, statement, _ in CASES[1:]]
        self.write("lib/master.c", MASTER % "\n".join(body + ["  " + CASES[0][1]]))
        for _, _, files in CASES:
            for name, text in files.items():
                self.write(os.path.join("lib", name), text)
        r = subprocess.run([DRIVER, "test.cfg", "-fx"], cwd=self.dir, capture_output=True,
                           timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stdout)
        # The shell reports its snippet's error through the same log.
        r = subprocess.run([TARNWICK, "test.cfg"], cwd=self.dir, capture_output=True,
                           input=('error("shell ' + FORGERY % len(CASES) + '\\n");\n').encode(),
                           timeout=TIMEOUT)
        self.assertIn(b"error: shell", r.stdout)
        log = self.log()
        self.assertIn("No error handler for error: ", log)
        self.assertNotIn("\x1b", log)
        # The missing inherit started no compile: no later diagnostic (the
        # broken file's) carries its load reason.
        self.assertNotIn("inherited by '/inherits'", log)
        lines = log.split("\n")
        for n, (what, _, _) in enumerate(CASES + [("the shell's snippet", "", {})]):
            with self.subTest(what):
                self.assertTrue(any(f"\\nforged line {n}" in line for line in lines),
                                f"no escaped report of case {n} in:\n{log}")
                forged = [line for line in lines if line.startswith(f"forged line {n}")]
                self.assertEqual([], forged)


if __name__ == "__main__":
    unittest.main()
