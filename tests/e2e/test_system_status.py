"""The system status efuns seen from a running driver: the fixed lines of
mud_status, the object dump written by dumpallobj, and the configured ports
that sys_network_ports lists."""

import os
import re
import subprocess
import tempfile
import unittest

DRIVER = os.environ.get("DRIVER", "driver")
TIMEOUT = 30

CONFIG = """\
name : Status Test
mudlib directory : lib
log directory : /logs
include directories : /include
master file : /master
debug log file : driver.log
external_port_1 : telnet 4000
external_port_3 : websocket 4003
external_port_3_tls : cert=server.crt key=server.key
external_port_4 : MUD 4004
websocket http dir : www
"""

# "-f" runs the checks: the master reports and shuts the driver down before
# any port opens.
MASTER = r"""
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Root"; }
int valid_write(string file, mixed who, string func) { return file[0..6] != "/secret"; }

mixed report(string label, mixed value) {
  debug_message("== " + label + "\n" + value + "== end " + label);
}

int flag(string arg) {
  object thing = load_object("/thing");
  thing->beat();
  report("status0", mud_status());
  report("status1", mud_status(1));
  report("ports", sprintf("%O\n", sys_network_ports()));
  dumpallobj("/dump.txt");
  report("refused", catch(dumpallobj("/secret/dump.txt")));
  shutdown(0);
}
"""

THING = """\
int *numbers = ({ 1, 2, 3 });
void beat() { set_heart_beat(1); }
void heart_beat() {}
"""


def section(out, label):
    m = re.search(r"== %s\n(.*?)== end %s" % (label, label), out, re.S)
    return m.group(1) if m else None


class SystemStatus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory(prefix="system_status.") as scratch:
            lib = os.path.join(scratch, "lib")
            os.mkdir(lib)
            os.mkdir(os.path.join(scratch, "logs"))
            with open(os.path.join(scratch, "world.cfg"), "w") as f:
                f.write(CONFIG)
            for name, text in (("master", MASTER), ("thing", THING)):
                with open(os.path.join(lib, name + ".c"), "w") as f:
                    f.write(text)
            r = subprocess.run([DRIVER, "world.cfg", "-fgo"], cwd=scratch, capture_output=True,
                               text=True, timeout=TIMEOUT)
            cls.out = r.stdout
            cls.returncode = r.returncode
            with open(os.path.join(lib, "dump.txt")) as f:
                cls.dump = f.read()

    def test_mud_status_fixed_lines(self):
        self.assertEqual(self.returncode, 0, self.out)
        brief = section(self.out, "status0")
        for pattern in (r"^Apply cache +\d+ +\d+$", r"^call out +\d+ +\d+ \(buckets \d+\)$",
                        r"^Sentences +0 +0$", r"^Objects +\d+ +\d+$", r"^Prog blocks +\d+ +\d+$",
                        r"^Arrays +\d+ +\d+$", r"^Classes +\d+ +\d+$",
                        r"^Mappings +\d+ +\d+ \(nodes \d+, size \d+, free \d+, size \d+\)$",
                        r"^All strings +\d+ +\d+ \+ \d+ overhead$",
                        r"^compile scratchpad:\t\t\t +\d+ +\d+$",
                        r"^Total accounted: +\d+$", r"^Max RSS: +\d+$"):
            self.assertRegex(brief, re.compile(pattern, re.M))
        full = section(self.out, "status1")
        self.assertEqual(full.count("Heart beat information:\n-----------------------\n"
                                    "Number of objects with heart beat: 1.\n"), 2, full)
        for part in ("current working directory: ", "Apply lookup cache information\n",
                     "Call out information:\n", "Memory statistics\n", "All strings:\n",
                     "compile scratchpad:\n", "Summary\n"):
            self.assertIn(part, full)

    def test_dump_lists_every_object(self):
        lines = self.dump.splitlines()
        self.assertEqual(len(lines), 2, self.dump)
        self.assertRegex(self.dump, re.compile(r"^master +\d+ ref +\d+    -- \(0\)$", re.M))
        self.assertRegex(self.dump, re.compile(r"^thing +\d+ ref +\d+ HB -- \(0\)$", re.M))
        self.assertEqual(section(self.out, "refused"),
                         "*Invalid path '/secret/dump.txt' for writing.\n")

    def test_configured_ports(self):
        self.assertEqual(section(self.out, "ports"),
                         '({ /* sizeof() == 3 */\n'
                         '  ({ /* sizeof() == 4 */\n    1,\n    "telnet",\n    4000,\n    0\n  }),\n'
                         '  ({ /* sizeof() == 4 */\n    3,\n    "websocket",\n    4003,\n    1\n  }),\n'
                         '  ({ /* sizeof() == 4 */\n    4,\n    "mud",\n    4004,\n    0\n  })\n'
                         '})\n')


if __name__ == "__main__":
    unittest.main(verbosity=2)
