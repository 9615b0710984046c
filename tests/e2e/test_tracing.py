"""Trace recording started by "--tracing": the file the driver writes when
start-up ends early, and the events it reports when it never gets to write."""

import json
import os
import re
import signal
import subprocess
import tempfile
import unittest

from driver_support import wait_for_main_loop

DRIVER = os.environ.get("DRIVER", "driver")
TIMEOUT = 30

CONFIG = """\
name : Trace Test
mudlib directory : lib
log directory : /logs
include directories : /include
master file : /master
debug log file : driver.log
"""


class TracingOption(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="driver_tracing.")
        self.dir = self.scratch.name
        os.mkdir(os.path.join(self.dir, "lib"))
        os.mkdir(os.path.join(self.dir, "logs"))
        with open(os.path.join(self.dir, "world.cfg"), "w") as f:
            f.write(CONFIG)
        # The least master that installs: its uids.  It has no "flag".
        with open(os.path.join(self.dir, "lib", "master.c"), "w") as f:
            f.write('string get_root_uid() { return "Root"; }\n'
                    'string get_bb_uid() { return "Backbone"; }\n')

    def tearDown(self):
        self.scratch.cleanup()

    def run_driver(self, *args):
        return subprocess.run([DRIVER, *args], cwd=self.dir, capture_output=True,
                              text=True, timeout=TIMEOUT)

    def test_trace_of_a_start_up_that_the_master_ends(self):
        # Without a master the "-f" flag gets no answer: driver_main returns and
        # the recording is written.  The name is taken as given, after the
        # change into the mudlib directory.
        r = self.run_driver("world.cfg", "--tracing", "trace.json", "-fstop")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Saving tracing log to: trace.json\n", r.stdout)
        self.assertIn("Shutdown by master object.\n", r.stdout)
        said = re.search(r"^Trace duration: [0-9.]+ us, dumping (\d+) events to trace\.json "
                         r"in separate thread\.$", r.stdout, re.M)
        self.assertIsNotNone(said, r.stdout)
        self.assertRegex(r.stdout, r"\[thread \d+d\]: Dump trace successfully to file "
                                   r"trace\.json, cost \d+ ms\.\n")

        with open(os.path.join(self.dir, "lib", "trace.json"), encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("[\n{") and text.endswith("}\n]"), text)
        events = json.loads(text)
        self.assertEqual(len(events), int(said.group(1)))

        first = events[0]
        self.assertEqual((first["ph"], first["cat"], first["name"], first["args"]),
                         ("M", "DEFAULT", "thread_name", {"name": "Zorvane Main"}))
        self.assertEqual({(e["pid"], e["tid"]) for e in events}, {(first["pid"], first["tid"])})
        main = [e for e in events if e["name"] == "int driver_main(int, char**)"]
        self.assertEqual(len(main), 1, events)
        self.assertEqual((main[0]["ph"], main[0]["cat"]), ("X", "DEFAULT"))
        self.assertGreaterEqual(main[0]["dur"], 100)
        for e in events:
            self.assertEqual(list(e)[:7], ["pid", "tid", "ts", "dur", "ph", "cat", "name"])

    def test_trace_is_written_when_a_signal_ends_the_main_loop(self):
        out_path = os.path.join(self.dir, "out.txt")
        with open(out_path, "w") as out:
            proc = subprocess.Popen([DRIVER, "world.cfg", "--tracing", "loop.json"],
                                    cwd=self.dir, stdout=out, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(wait_for_main_loop(proc, out_path, TIMEOUT),
                                "the driver runs its main loop until signalled")
                proc.send_signal(signal.SIGTERM)
                proc.wait(timeout=TIMEOUT)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        with open(out_path) as f:
            said = f.read()
        self.assertIn("SIGTERM: Process terminated", said)
        self.assertRegex(said, r"Dump trace successfully to file loop\.json, cost \d+ ms\.\n")
        with open(os.path.join(self.dir, "lib", "loop.json"), encoding="utf-8") as f:
            events = json.load(f)
        self.assertEqual((events[0]["ph"], events[0]["name"], events[0]["args"]),
                         ("M", "thread_name", {"name": "Zorvane Main"}))

    def test_recording_never_collected_is_reported_at_exit(self):
        with open(os.path.join(self.dir, "bad.cfg"), "w") as f:
            f.write("name : x\n")
        r = self.run_driver("bad.cfg", "--tracing", "trace.json")
        self.assertEqual(r.returncode, 255)
        self.assertIn("Saving tracing log to: trace.json\n", r.stdout)
        self.assertTrue(r.stdout.endswith("Uncollected profiling events: 1.\n"), r.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "trace.json")))

    def test_empty_file_name_leaves_tracing_off(self):
        r = self.run_driver("world.cfg", "--tracing", "", "-fstop")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("Saving tracing log", r.stdout)
        self.assertNotIn("Trace duration", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
