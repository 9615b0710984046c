"""call_out_info() in a world (tests/e2e/lamp_lib) whose master names objects
by their short description, as some mudlibs do: the text of a call-out's
function pointer asks the lamp it binds for its short description, and the
lamp cancels its own pending call-outs there, so LPC removes call-outs in
the middle of the listing.  The answer is the call-outs pending when it was
asked, and the driver, asked over a real connection, and the shell both go
on.  A sanitizer build reports any record read after it was freed; a
Release build that read them died of a segmentation fault."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from driver_support import BASE_MASTER, HERE, Player, ScratchDriver, base_config, free_port
from shell_support import TARNWICK

TIMEOUT = 60
LIB = "lamp_lib"
MASTER = BASE_MASTER + """\
object connect(int port) { return new("/user"); }
mixed object_name(object ob) { return ob->short(); }
"""
# The lamp's call-outs: "fade" by name after 1001 .. 1040 s, and a pointer
# binding the lamp after 1000 s, written with the lamp's short description.
FADES = [("fade", 1000 + i) for i in range(1, 41)]
POINTER = ('(: fade, /lamp ("a lamp") :)', 1000)
ROW = re.compile(r"^row (\S+)\|(.*)\|(-?\d+)$", re.M)


def rows(text):
    """The listing's rows in text, sorted: (owner, function, seconds)."""
    return sorted((owner, function, int(left)) for owner, function, left in ROW.findall(text))


class CallOutInfoRunsLpcThatRemovesCallOuts(unittest.TestCase):
    def assert_lamp_rows(self, got, expected, slack):
        """got holds the lamp's call-outs of expected, each with at most
        slack seconds less left than it was given."""
        self.assertEqual([(o, f) for o, f, _ in got], [("/lamp", f) for f, _ in sorted(expected)], got)
        for (_, _, left), (_, delay) in zip(got, sorted(expected)):
            self.assertTrue(delay - slack <= left <= delay, got)

    def test_a_player_lists_the_call_outs_and_the_server_stays_up(self):
        port = free_port()
        driver = ScratchDriver(LIB, base_config("Call-out Listing") + f"external_port_1 : ascii {port}\n",
                               extra_files=[("master.c", MASTER)])
        self.addCleanup(driver.stop)
        self.assertTrue(driver.started(), driver.output())
        player = Player(port, timeout=TIMEOUT)
        self.addCleanup(player.close)
        player.wait_for("ready")
        player.send("light")
        player.wait_for("lit")
        player.send("info")
        first = player.wait_for("end of ")
        # A tick or two may pass between the commands.
        self.assert_lamp_rows(rows(first), FADES + [POINTER], slack=5)
        self.assertIn("end of 41 rows\n", first)

        # The listing's LPC cancelled the lamp's "fade" call-outs; the
        # pointer's is still pending, and the driver answers.
        player.send("info")
        second = player.wait_for("end of ", 2)[len(first):]
        self.assert_lamp_rows(rows(second), [POINTER], slack=5)
        self.assertIn("end of 1 rows\n", second)
        self.assertIsNone(driver.proc.poll(), driver.output())
        self.assertNotIn("Sanitizer", driver.output())

    def test_the_shell_lists_the_call_outs_and_goes_on(self):
        with tempfile.TemporaryDirectory(prefix="call_out_info.") as scratch:
            shutil.copytree(os.path.join(HERE, LIB), os.path.join(scratch, "lib"))
            with open(os.path.join(scratch, "lib", "master.c"), "w") as f:
                f.write(MASTER)
            os.mkdir(os.path.join(scratch, "log"))
            with open(os.path.join(scratch, "shell.cfg"), "w") as f:
                f.write(base_config("Call-out Listing"))
            # Printed quoted: the rows start on lines of their own.
            listing = ('"\\n" + implode(map(call_out_info(), (: sprintf("row %s|%s|%d", '
                       'file_name($1[0]), $1[1], $1[2]) :)), "\\n") + "\\n"\n')
            with open(os.path.join(scratch, "script.lpc"), "w") as f:
                f.write('load_object("/lamp")->light();\n' + listing + '"after"\n' + listing)
            r = subprocess.run([TARNWICK, "shell.cfg", "script.lpc"], cwd=scratch, capture_output=True,
                               text=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stderr, "")
        # The game tick stands still in the shell, the wall clock not.
        first, sep, second = r.stdout.partition('"after"\n')
        self.assertTrue(sep, r.stdout)
        self.assert_lamp_rows(rows(first), FADES + [POINTER], slack=1)
        self.assert_lamp_rows(rows(second), [POINTER], slack=0)


if __name__ == "__main__":
    unittest.main()
