"""Command lines of `driver`: options, exit statuses, messages and the order
of the start-up stages, run from a scratch start directory."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from driver_support import OrderedOutput, wait_for_main_loop

DRIVER = os.environ.get("DRIVER", "driver")
TIMEOUT = 30

# Required keys of a world whose mudlib is "lib" and whose log goes to
# "logs" under the start directory.
BASE_CONFIG = """\
name : CLI Test
mudlib directory : lib
log directory : /logs    # relative to the start directory all the same
include directories : /include
master file : /master
debug log file : driver.log
"""


class DriverCommandLine(OrderedOutput, unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="driver_cli.")
        self.dir = self.scratch.name
        os.mkdir(os.path.join(self.dir, "lib"))
        os.mkdir(os.path.join(self.dir, "logs"))
        # The least master that installs: its uids.  It has no "flag".
        with open(os.path.join(self.dir, "lib", "master.c"), "w") as f:
            f.write('string get_root_uid() { return "Root"; }\n'
                    'string get_bb_uid() { return "Backbone"; }\n')

    def tearDown(self):
        self.scratch.cleanup()

    def write_config(self, extra="", base=BASE_CONFIG, name="world.cfg"):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(base + extra)
        return name

    def run_driver(self, *args):
        return subprocess.run([DRIVER, *args], cwd=self.dir, capture_output=True,
                              text=True, timeout=TIMEOUT)

    def test_usage_without_configuration_file(self):
        for args in ([], ["-dLPC"], [""], ["-x", "-fflag"]):
            with self.subTest(args=args):
                r = self.run_driver(*args)
                self.assertEqual(r.returncode, 255)
                self.assertTrue(r.stdout.endswith(f"Usage: {DRIVER} config_file\n"), r.stdout)
                self.assertIn(f"Full Command Line: {DRIVER} {''.join(a + ' ' for a in args)}\n",
                              r.stdout)

    def test_banner_names_this_build(self):
        r = self.run_driver()
        sep = "=" * 72 + "\n"
        self.assertTrue(r.stdout.startswith(sep + "Full Command Line: "), r.stdout)
        self.assert_in_order(r.stdout, ["\nBoot Time: ", "\nVersion: zorvane ", " (Linux)\n",
                                        "ICU Version: ", "\nBacktrace support: libdw.\n",
                                        sep, "Final Debug Level: 0\n"])

    def test_generate_config_wins_over_everything(self):
        config = self.write_config()
        for args in (["--generate-config"], ["-dLPC", config, "--generate-config", "-x"],
                     ["--tracing", "--generate-config"]):
            with self.subTest(args=args):
                r = self.run_driver(*args)
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout.startswith("#" * 79 + "\n# Zorvane configuration file"))
                self.assertNotIn("Full Command Line", r.stdout)
                self.assertIn("\nexternal_port_1 : telnet 4000\n", r.stdout)

    def test_debug_options_and_final_level(self):
        cases = [
            (["-d"], ["Debug log enabled: default\n"], 0x2008),
            (["-dLPC", "-dsockets"], ["Debug log enabled: LPC\n", "Debug log enabled: sockets\n"],
             0xA0),
            (["-dlpc"], ["Debug log enabled: lpc\n"], 0),
            (["-dnonsense", "-dexternal_start"],
             ["Debug log enabled: nonsense\n", "Debug log enabled: external_start\n"], 0x8000),
        ]
        for args, lines, level in cases:
            with self.subTest(args=args):
                r = self.run_driver(*args)
                self.assertEqual(r.returncode, 255)
                self.assert_in_order(r.stdout, lines + [f"Final Debug Level: {level}\n", "Usage: "])

    def test_tracing_needs_a_value(self):
        config = self.write_config()
        r = self.run_driver(config, "--tracing")
        self.assertEqual(r.returncode, 255)
        self.assertIn("--tracing require an argument", r.stdout)
        self.assertNotIn("Processing config file", r.stdout)

    def test_tracing_value_before_the_configuration_is_taken_as_it(self):
        self.write_config()
        r = self.run_driver("--tracing", "trace.json", "world.cfg")
        self.assertEqual(r.returncode, 255)
        self.assert_in_order(r.stdout, ["Saving tracing log to: trace.json\n",
                                        "Processing config file: trace.json\n"])
        self.assertIn("Error: couldn't open config file: : No such file or directory", r.stderr)

    def test_unreadable_configuration(self):
        os.mkdir(os.path.join(self.dir, "adir"))
        for name, error in (("missing.cfg", "No such file or directory"),
                            ("adir", "Is a directory")):
            with self.subTest(name=name):
                r = self.run_driver(name)
                self.assertEqual(r.returncode, 255)
                self.assertIn(f"Error: couldn't open config file: : {error}\n", r.stderr)

    def test_configuration_errors_end_start_up(self):
        cases = [
            ("", "name : x\n", "*Error in config file.  Missing line:\n\tmudlib directory \n"),
            ("external_port_1 : gopher 70\n", BASE_CONFIG, "Unknown kind of external port: gopher\n"),
            ("external_port_1 : telnet\n", BASE_CONFIG, "Syntax error in port specification\n"),
            ("external_port_1 : telnet 4000\nexternal_port_1_tls : key=k.pem\n", BASE_CONFIG,
             "Error in config file: 'external_port_1_tls' must read"),
        ]
        for extra, base, message in cases:
            with self.subTest(message=message):
                r = self.run_driver(self.write_config(extra, base))
                self.assertEqual(r.returncode, 255)
                self.assertIn(message, r.stdout)
                self.assertNotIn("Execution root", r.stdout)

    def test_missing_mudlib_directory_after_the_log_opens(self):
        config = self.write_config(base=BASE_CONFIG.replace("lib\n", "no_such_lib\n", 1))
        r = self.run_driver("-dLPC", config)
        self.assertEqual(r.returncode, 255)
        self.assert_in_order(r.stdout, [
            "Final Debug Level: 128\n",
            f"Processing config file: {config}\n",
            'New Debug log location: "logs/driver.log".\n',
            "Execution root: no_such_lib\n",
            "Bad mudlib directory: 'no_such_lib'.\n",
        ])
        # The log sits under the start directory and holds the whole start-up.
        with open(os.path.join(self.dir, "logs", "driver.log")) as f:
            log = f.read()
        self.assertTrue(log.startswith("=" * 72 + "\nFull Command Line: "), log)
        self.assertTrue(log.endswith("Bad mudlib directory: 'no_such_lib'.\n"), log)

    def test_stages_run_in_order_until_an_unknown_flag(self):
        config = self.write_config("time to reset : 10\nhash table size : 5000\n")
        r = self.run_driver(config, "-x")
        self.assertEqual(r.returncode, 255)
        self.assert_in_order(r.stdout, [
            "Final Debug Level: 0\n",
            "hash table size: invalid new value, resetting to default.\n",
            'New Debug log location: "logs/driver.log".\n',
            "Execution root: lib\nInitializing internal stuff ....\n",
            "Event backend in use: ",
            "==== Runtime Config Table ====\ntime to clean up : 600\ntime to reset : 10 # default: 900\n",
            "==============================\n==== LPC Predefines ====\n",
            "========================\n",
            "Unknown flag: -x\n",
        ])
        self.assertNotIn("Initializations complete.", r.stdout)

    def test_flag_without_master_answer_shuts_down_before_ports(self):
        config = self.write_config("external_port_1 : telnet 0\n")
        r = self.run_driver("-fhello world", config, "-fnever")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.endswith(
            'Calling master::flag("hello world")...\nShutdown by master object.\n'), r.stdout)
        self.assertNotIn("never", r.stdout.split("Full Command Line")[1].split("\n", 1)[1])
        self.assertNotIn("Initializations complete.", r.stdout)

    def test_signal_ends_a_started_driver(self):
        config = self.write_config()
        with open(os.path.join(self.dir, "out.txt"), "w") as out:
            proc = subprocess.Popen([DRIVER, config], cwd=self.dir, stdout=out,
                                    stderr=subprocess.DEVNULL)
            try:
                started = wait_for_main_loop(proc, os.path.join(self.dir, "out.txt"), TIMEOUT)
                if proc.poll() is None:
                    self.assertTrue(started)
                    time.sleep(0.2)
                    proc.send_signal(signal.SIGTERM)
                    proc.wait(timeout=TIMEOUT)
                    self.assertNotEqual(proc.returncode, 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        with open(os.path.join(self.dir, "out.txt")) as f:
            self.assertIn("Initializations complete.\n", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
