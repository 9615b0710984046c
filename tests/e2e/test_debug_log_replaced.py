"""The debug log lives inside the mudlib here, where LPC code can replace or
remove it as worlds do to clear it.  However the name is given new text or
taken away, the next line the driver logs goes to the file that then bears
the name, never to the file the driver opened at start."""

import os
import subprocess
import tempfile
import unittest

from driver_support import BASE_MASTER, base_config

DRIVER = os.environ.get("DRIVER", "driver")
TIMEOUT = 60

# Each way of replacing the log: (name, LPC statements).  The master runs
# them in order, logs a marker after each and reads the log back by name.
WAYS = [
    ("write_file", 'write_file(LOG, "cleared by write_file\\n", 1);'),
    ("cp", 'write_file("/spare", "copied over\\n", 1); cp("/spare", LOG);'),
    ("rename", 'write_file("/spare", "moved over\\n", 1); rename("/spare", LOG);'),
    ("rm", "rm(LOG);"),
    ("directory moved", 'rename("/log", "/old_log"); mkdir("/log");'),
    ("async_write", None),
]

MASTER = BASE_MASTER + """\
#define LOG "/log/debug.log"
int valid_write(string file, mixed who, string func) { return 1; }

// Logs a marker, then says whether the file now named LOG holds it.
void check(string how) {
  string marker = "marker after " + how + "\\n";
  string text;
  debug_message(marker);
  text = read_file(LOG);
  debug_message(sprintf("%s: %s\\n", how, text && strsrch(text, marker) != -1 ? "kept" : "lost"));
}

void async_done(mixed result) {
  check("async_write");
  debug_message("done\\n");
  shutdown(0);
}

int flag(string t) {
BODY
  async_write(LOG, "cleared by async_write\\n", 1, (: async_done :));
  return 1;
}
"""


class DebugLogReplaced(unittest.TestCase):
    def test_the_next_line_goes_to_the_file_at_the_name(self):
        with tempfile.TemporaryDirectory(prefix="debug_log.") as d:
            os.makedirs(os.path.join(d, "lib", "log"))
            config = base_config("Debug Log Test").replace("log directory : log",
                                                           "log directory : lib/log")
            body = "\n".join(f'  {{ {code} }}\n  check("{how}");' for how, code in WAYS if code)
            for name, text in (("test.cfg", config), ("lib/simul_efun.c", ""),
                               ("lib/master.c", MASTER.replace("BODY", body))):
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            r = subprocess.run([DRIVER, "test.cfg", "-fx"], cwd=d, capture_output=True,
                               text=True, timeout=TIMEOUT)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            lines = r.stdout.splitlines()
            self.assertIn("done", lines, r.stdout)
            for how, _ in WAYS:
                with self.subTest(how):
                    self.assertIn(f"{how}: kept", lines, r.stdout)
            # The last file at the name holds everything from its replacement
            # to the stop; the one moved away with its directory took no line
            # after the move.
            with open(os.path.join(d, "lib", "log", "debug.log")) as f:
                log = f.read()
            self.assertTrue(log.startswith("cleared by async_write\n"), log)
            self.assertIn("async_write: kept\n", log)
            self.assertIn("done\n", log)
            with open(os.path.join(d, "lib", "old_log", "debug.log")) as f:
                moved = f.read()
            self.assertIn("rm: kept\n", moved)
            self.assertNotIn("directory moved", moved)


if __name__ == "__main__":
    unittest.main()
