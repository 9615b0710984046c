"""Command lines of `driver`: options, exit statuses, messages and the order
of the start-up stages, run from a scratch start directory."""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from driver_support import OrderedOutput, free_port, wait_for_main_loop

DRIVER = os.environ.get("DRIVER", "driver")
TARNWICK = os.environ.get("TARNWICK", "tarnwick")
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

    def test_version_macros_say_what_the_banner_says(self):
        r = self.run_driver(self.write_config(), "-x")
        version = re.search(r"\nVersion: (zorvane \d{8}-\w+-\w+) \(Linux\)\n", r.stdout)
        self.assertIsNotNone(version, r.stdout)
        for macro in ("__VERSION__", "__PROJECT_VERSION__"):
            self.assertIn(f'\n#define {macro} "{version.group(1)}"\n', r.stdout)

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
        self.assertIn("Error: couldn't open config file: trace.json: No such file or directory\n",
                      r.stderr)

    def test_unreadable_configuration(self):
        os.mkdir(os.path.join(self.dir, "adir"))
        for name, error in (("missing.cfg", "No such file or directory"),
                            ("adir", "Is a directory")):
            with self.subTest(name=name):
                r = self.run_driver(name)
                self.assertEqual(r.returncode, 255)
                self.assertEqual(f"Error: couldn't open config file: {name}: {error}\n", r.stderr)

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
        bad = f"Bad mudlib directory: 'no_such_lib'. (relative to {os.path.realpath(self.dir)})\n"
        for run in (1, 2):
            r = self.run_driver("-dLPC", config)
            self.assertEqual(r.returncode, 255)
            self.assert_in_order(r.stdout, [
                "Final Debug Level: 128\n",
                f"Processing config file: {config}\n",
                'New Debug log location: "logs/driver.log".\n',
                "Execution root: no_such_lib\n",
                bad,
            ])
        # The log sits under the start directory and holds both whole
        # start-ups, one after the other: a start keeps the earlier runs.
        with open(os.path.join(self.dir, "logs", "driver.log")) as f:
            log = f.read()
        banner = "=" * 72 + "\nFull Command Line: "
        self.assertTrue(log.startswith(banner), log)
        self.assertEqual(log.count(banner), 2, log)
        self.assertEqual(log.count(bad), 2, log)
        self.assertTrue(log.endswith(bad), log)

    def test_bind_error_names_the_address_and_port(self):
        with socket.socket() as taken:
            taken.bind(("0.0.0.0", 0))
            taken.listen()
            port = taken.getsockname()[1]
            r = self.run_driver(self.write_config(f"external_port_1 : telnet {port}\n"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("init_user_conn: bind error: Address already in use. "
                      f"(address 0.0.0.0, port {port})\n", r.stdout)

    def test_shell_on_a_running_worlds_configuration_keeps_its_log(self):
        proc, client, out_path, _ = self.start_world("")
        log_path = os.path.join(self.dir, "logs", "driver.log")
        with open(os.path.join(self.dir, "snippet.c"), "w") as f:
            f.write("1 + 1;\n")
        r = subprocess.run([TARNWICK, "world.cfg", "snippet.c"], cwd=self.dir, capture_output=True,
                           text=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The driver goes on writing its log after the shell has run.
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=TIMEOUT)
        with open(log_path, "rb") as f:
            log = f.read().decode()
        self.assertEqual(log.count("\0"), 0, "NUL bytes in the log")
        self.assertTrue(log.startswith("=" * 72 + "\nFull Command Line: "), log)
        self.assert_in_order(log, ["Initializations complete.\n",
                                   "Processing config file: world.cfg\n",
                                   "SIGTERM: Process terminated\n", "closed external ports\n"])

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

    def start_world(self, crash):
        """A started driver with one telnet port whose master has the crash()
        given (or none); returns the process, a connected client that has
        been greeted, and the paths of standard output and standard error."""
        with open(os.path.join(self.dir, "lib", "master.c"), "a") as f:
            f.write('string creator_file(string file) { return "Root"; }\n'
                    'object connect(int port) { return clone_object("/user"); }\n' + crash)
        with open(os.path.join(self.dir, "lib", "user.c"), "w") as f:
            f.write('void logon() { write("Hi.\\n"); }\n'
                    'int process_input(string line) { return 1; }\n')
        os.makedirs(os.path.join(self.dir, "lib", "logs"), exist_ok=True)
        port = free_port()
        config = self.write_config(f"external_port_1 : telnet {port}\n")
        out_path, err_path = os.path.join(self.dir, "out.txt"), os.path.join(self.dir, "err.txt")
        with open(out_path, "w") as out, open(err_path, "w") as err:
            proc = subprocess.Popen([DRIVER, config], cwd=self.dir, stdout=out, stderr=err)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.assertTrue(wait_for_main_loop(proc, out_path, TIMEOUT))
        client = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.addCleanup(client.close)
        got = b""
        while b"Hi." not in got:
            chunk = client.recv(4096)
            self.assertTrue(chunk, f"closed before the greeting: {got!r}")
            got += chunk
        return proc, client, out_path, err_path

    def read_file(self, path):
        with open(path) as f:
            return f.read()

    def test_signals_stop_the_world_in_order(self):
        # crash() is the mudlib's last chance to save its players: what it
        # sends them is still pending when the stop begins.
        crash = ('void crash(string message, object giver, object ob) {\n'
                 '  debug_message("crash: " + message);\n'
                 '  foreach (object u in users()) tell_object(u, "Saving you.\\n");\n'
                 '}\n')
        cases = [(signal.SIGTERM, "SIGTERM: Process terminated", crash, "crash() in master called.\n"),
                 (signal.SIGINT, "SIGINT: Process interrupted", crash, "crash() in master called.\n"),
                 (signal.SIGTERM, "SIGTERM: Process terminated", "", "master has no crash().\n")]
        for sig, message, crash_code, crash_line in cases:
            with self.subTest(signal=sig.name, crash=bool(crash_code)):
                self.tearDown()  # a fresh start directory for each case
                self.setUp()
                proc, client, out_path, err_path = self.start_world(crash_code)
                proc.send_signal(sig)
                proc.wait(timeout=TIMEOUT)
                received = b""
                while chunk := client.recv(4096):
                    received += chunk
                out = self.read_file(out_path)
                self.assertEqual(proc.returncode, 0, out)
                self.assertEqual(self.read_file(err_path), message + "\n")
                self.assert_in_order(out, [f"{message}\n", crash_line, "closed external ports\n",
                                           "clear_call_outs: "])
                self.assertEqual(out.count("crash: "), 1 if crash_code else 0)
                self.assertNotIn("FATAL", out)
                if crash_code:
                    self.assertIn(b"Saving you.", received)
                for stats in ("domain_stats", "author_stats"):
                    self.assertTrue(os.path.exists(os.path.join(self.dir, "lib", "logs", stats)))

    def test_second_signal_during_crash_ends_the_process_at_once(self):
        # A crash() that would run until the evaluation limit (30 s).
        proc, _, out_path, _ = self.start_world(
            'void crash(string message, object giver, object ob) {\n'
            '  debug_message("crash() runs\\n");\n'
            '  while (1) ;\n'
            '}\n')
        proc.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + TIMEOUT
        while "crash() runs" not in self.read_file(out_path) and time.monotonic() < deadline:
            time.sleep(0.05)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=5)
        self.assertEqual(proc.returncode, -signal.SIGTERM)
        self.assertNotIn("closed external ports", self.read_file(out_path))

if __name__ == "__main__":
    unittest.main(verbosity=2)
