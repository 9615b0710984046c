"""Start-up of `driver` on small fixture mudlibs: the governing objects,
preloads, "-f" flags, failures with their messages and statuses, the
shutdown efun, and usage statistics written at shutdown and read back."""

import os
import subprocess
import tempfile
import unittest

from driver_support import BASE_MASTER, OrderedOutput

DRIVER = os.environ.get("DRIVER", "driver")
TIMEOUT = 60

CONFIG = """\
name : Startup Test
mudlib directory : lib
log directory : log
include directories : /include
master file : /master
simulated efun file : /simul
debug log file : driver.log
display preload progress : 1
"""

# A master that installs and answers every apply start-up asks for; the
# tests append functions to it.
MASTER = BASE_MASTER

SIMUL = 'string greeting() { return "hello"; }\n'


class DriverStartup(OrderedOutput, unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="driver_startup.")
        self.dir = self.scratch.name
        for d in ("lib", "log", os.path.join("lib", "log")):
            os.mkdir(os.path.join(self.dir, d))
        self.write("world.cfg", CONFIG)
        self.write("lib/simul.c", SIMUL)

    def tearDown(self):
        self.scratch.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read()

    def run_driver(self, *args):
        return subprocess.run([DRIVER, "world.cfg", *args], cwd=self.dir, capture_output=True,
                              text=True, timeout=TIMEOUT)

    def test_governing_objects_that_do_not_load(self):
        # (files, extra master text, expected tail of the output)
        cases = [
            ("no master file", {"lib/master.c": None}, [
                "Loading simul_efun file : /simul\n", "Loading master file: /master\n",
                "The master file /master was not loaded.\n"]),
            ("no simul_efun file", {"lib/simul.c": None, "lib/master.c": MASTER}, [
                "Loading simul_efun file : /simul\n",
                "The simul_efun file /simul was not loaded.\n"]),
            ("master whose create errors",
             {"lib/master.c": MASTER + 'void create() { error("no master today"); }\n'}, [
                 "Loading master file: /master\n",
                 "The simul_efun (/simul) and master (/master) objects must be loadable.\n"
                 "Please check log files for exact error. \n"]),
            ("master that does not compile", {"lib/master.c": MASTER + "int broken( {\n"}, [
                "Loading master file: /master\n",
                "The simul_efun (/simul) and master (/master) objects must be loadable.\n"]),
            ("master without get_root_uid",
             {"lib/master.c": MASTER.replace("get_root_uid", "root_uid")}, [
                 "No function get_root_uid() in master object; possibly the mudlib doesn't "
                 "want PACKAGE_UIDS to be defined.\n"]),
            ("get_root_uid that gives no string",
             {"lib/master.c": MASTER.replace('string get_root_uid() { return "Root"; }',
                                             "mixed get_root_uid() { return 7; }")}, [
                 "get_root_uid() in master object does not work.\n"]),
            # A uid holding a NUL byte is no uid, not the text before the NUL.
            ("get_root_uid that gives a name holding a NUL byte",
             {"lib/master.c": MASTER.replace('return "Root";', 'return "Root\\0x";')}, [
                 "get_root_uid() in master object does not work.\n"]),
            ("get_bb_uid that gives a name holding a NUL byte",
             {"lib/master.c": MASTER.replace('return "Backbone";', 'return "Root\\0x";')}, [
                 "get_bb_uid() in the master file does not work\n"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                for path, text in files.items():
                    full = os.path.join(self.dir, path)
                    if text is None:
                        if os.path.exists(full):
                            os.remove(full)
                    else:
                        self.write(path, text)
                r = self.run_driver("-fnever")
                self.assertEqual(r.returncode, 255, r.stdout)
                self.assert_in_order(r.stdout, expected)
                self.assertNotIn('Calling master::flag', r.stdout)
                self.write("lib/simul.c", SIMUL)

    def test_preloads_flags_and_an_unknown_flag(self):
        self.write("lib/master.c", MASTER + """
string *epilog(int load_empty) { return ({ "/a", 3, "/b" }); }
void preload(string file) { debug_message("preload " + file + " " + greeting()); }
int flag(string text) { debug_message("flag " + text); return 1; }
""")
        r = self.run_driver("-fone", "-ftwo", "-q", "-fthree")
        self.assertEqual(r.returncode, 255, r.stdout)
        self.assert_in_order(r.stdout, [
            "\nLoading preload files ...\n/a...\npreload /a hello\n/b...\npreload /b hello\n",
            'Calling master::flag("one")...\nflag one\n',
            'Calling master::flag("two")...\nflag two\n',
            "Unknown flag: -q\n"])
        after_banner = r.stdout.split("Full Command Line")[1].split("\n", 1)[1]
        self.assertNotIn("three", after_banner)
        self.assertNotIn("/3", after_banner)

    def test_flags_that_give_no_result_end_start_up_with_status_0(self):
        masters = {
            "an error in flag": ('int flag(string t) { error("bad flag"); }\n', "*bad flag"),
            "a throw without a catch": ('int flag(string t) { throw("thrown"); }\n',
                                        "*Throw with no catch."),
        }
        for name, (flag, report) in masters.items():
            with self.subTest(name):
                self.write("lib/master.c", MASTER + flag)
                r = self.run_driver("-fx", "-fnever")
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assert_in_order(r.stdout, ['Calling master::flag("x")...\n', report])
                self.assertTrue(r.stdout.endswith("\nShutdown by master object.\n"), r.stdout)
                self.assertNotIn("never", r.stdout.split("Full Command Line")[1].split("\n", 1)[1])
                self.assertIn(report, self.read("log/driver.log"))

    def test_without_a_simul_efun_file_the_loading_line_still_comes_first(self):
        self.write("world.cfg", CONFIG.replace("simulated efun file : /simul\n", ""))
        self.write("lib/master.c", MASTER + "int flag(string t) { shutdown(0); }\n")
        r = self.run_driver("-fx")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("\nLoading simul_efun file : \nNo simul_efun\nLoading master file: /master\n",
                      r.stdout)

    def test_shutdown_efun_exit_status(self):
        for args, status in (("", 0), ("0", 0), ("7", 7)):
            with self.subTest(args=args):
                self.write("lib/master.c", MASTER + f"int flag(string t) {{ shutdown({args}); }}\n")
                r = self.run_driver("-fx")
                self.assertEqual(r.returncode, status, r.stdout)
                self.assert_in_order(r.stdout, [
                    'Calling master::flag("x")...\n', "closed external ports\n",
                    "clear_tick_events: "])
                self.assertNotIn("Shutdown by master object.", r.stdout)

    def test_statistics_are_read_at_start_up_and_written_at_shutdown(self):
        # alpha's line is read; beta is added with zero counts and its bad
        # number ends the reading, so gamma is never seen.
        self.write("lib/log/domain_stats", "alpha 10 20\nbeta x 5\ngamma 1 2\n")
        self.write("lib/master.c", MASTER + """
int flag(string t) {
  mapping alpha = domain_stats("alpha");
  debug_message(sprintf("alpha %d %d %d", alpha["moves"], alpha["heart_beats"], alpha["errors"]));
  debug_message(sprintf("beta %O", domain_stats("beta")["moves"]));
  debug_message(sprintf("gamma %O", domain_stats("gamma")));
  set_author("Writer");
  shutdown(0);
}
""")
        r = self.run_driver("-fx")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assert_in_order(r.stdout, [
            "*Warning: unable to open stat file author_stats for reading.\n",
            "alpha 10 20 0\nbeta 0\ngamma 0\n"])
        domains = self.read("lib/log/domain_stats").splitlines()
        self.assertIn("alpha 10 20", domains)
        self.assertIn("beta 0 0", domains)
        self.assertNotIn("gamma 1 2", domains)
        # Every line has the record form the reader takes back.
        for line in domains + self.read("lib/log/author_stats").splitlines():
            name, moves, beats = line.split(" ")
            self.assertTrue(moves.lstrip("-").isdigit() and beats.lstrip("-").isdigit(), line)
        self.assertIn("Writer 0 0", self.read("lib/log/author_stats").splitlines())

        # A second start reads what the first one wrote.
        r = self.run_driver("-fx")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertNotIn("unable to open stat file", r.stdout)
        self.assertIn("alpha 10 20 0\nbeta 0\ngamma 0\n", r.stdout)

    def test_unwritable_statistics_are_only_logged(self):
        os.rmdir(os.path.join(self.dir, "lib", "log"))
        self.write("lib/master.c", MASTER + "int flag(string t) { shutdown(3); }\n")
        r = self.run_driver("-fx")
        self.assertEqual(r.returncode, 3, r.stdout)
        self.assert_in_order(r.stdout, [
            "*Error: unable to open stat file domain_stats for writing.\n",
            "*Error: unable to open stat file author_stats for writing.\n",
            "closed external ports\n"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
