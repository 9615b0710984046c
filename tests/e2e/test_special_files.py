"""File efuns on names in the mudlib that are not regular files.  A FIFO that
an administrator or a shell user made is refused at once by every read and
write, synchronous or asynchronous: the main loop goes on serving players,
the asynchronous workers stay free for other requests, a SIGTERM ends the
driver and the shell ends its script.  FIFOs where the configuration names
the usage statistics and the debug log are refused the same way: the driver
and the shell start and stop without them."""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver_support import HERE, Player, ScratchDriver, base_config, free_port  # noqa: E402
from shell_support import TARNWICK  # noqa: E402

# Generous for a loaded machine; a read that waits on a FIFO never ends at all.
TIMEOUT = 60

FIFOS = ("fifo", "fifo.c", "fifo.h", "fifo.o")
PLAIN = "".join(f"line {i} of a plain file\n" for i in range(150))  # some kilobytes


def make_fifos(lib):
    for name in FIFOS:
        os.mkfifo(os.path.join(lib, "data", name))


def flat(text):
    """A string as the test user prints it: %O with newlines as "|"."""
    return '"' + text.replace("\n", "|") + '"'


class FifoInTheWorld(unittest.TestCase):
    def setUp(self):
        port = free_port()
        self.driver = ScratchDriver("fifo_lib", base_config("Fifo Test") +
                                    f"external_port_1 : ascii {port}\n",
                                    extra_files=[("data/plain.txt", PLAIN)])
        self.addCleanup(self.driver.stop)
        self.assertTrue(self.driver.started(), self.driver.output())
        make_fifos(self.driver.lib)
        self.player = Player(port)
        self.addCleanup(self.player.close)
        self.player.wait_for("ready\n")

    def assert_stops_on_sigterm(self):
        self.driver.proc.send_signal(signal.SIGTERM)
        try:
            self.driver.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("the driver did not end after SIGTERM:\n" + self.driver.output())

    def test_async_reads_of_a_fifo_leave_workers_for_other_requests(self):
        # More requests on the FIFO than there are workers.
        self.player.send("reads 12")
        out = self.player.wait_for("plain read ")
        self.assertIn("plain read " + flat(PLAIN) + "\n", out)
        out = self.player.wait_for("fifo read ", 12)
        out = self.player.wait_for("fifo write ")
        for i in range(12):
            self.assertIn(f"fifo read {i} -1\n", out)
        self.assertIn("fifo write -1\n", out)
        self.assert_stops_on_sigterm()

    def test_stop_with_fifo_requests_just_queued(self):
        # "ping" is answered after the requests are queued; the stop then
        # comes while they may still be with the workers.
        self.player.send("reads 12")
        self.player.send("ping")
        self.player.wait_for("pong\n")
        self.assert_stops_on_sigterm()

    def test_sync_efuns_refuse_a_fifo_and_the_player_is_still_served(self):
        self.player.send("efuns")
        self.player.send("ping")
        out = self.player.wait_for("pong\n")
        lines = out.splitlines()
        for want in ("read_bytes 0", "read_buffer 0", "read_file 0", "read_file lines 0",
                     "write_bytes 0",
                     'write_file error "*Wrong permissions for opening file /data/fifo for '
                     'append.|"No such device or address"|"',
                     "file_length -1", "cp from -1", "cp to -1", "restore_object 0",
                     "compress_file 0",
                     'load_object error "*Could not read the file \'/data/fifo.c\'.|"',
                     'include error "*Error in loading object \'/data/includer\'|"',
                     "efuns done"):
            self.assertIn(want, lines, out)
        self.assertIn("fifo.h", self.driver.output())
        for name in FIFOS:
            self.assertTrue(os.path.exists(os.path.join(self.driver.lib, "data", name)), name)
        self.assertFalse(os.path.exists(os.path.join(self.driver.lib, "data", "copy")))
        self.assert_stops_on_sigterm()


# Where the configuration names files of its own (base_config): the usage
# statistics in the log directory below the mudlib, the debug log in the log
# directory below the start directory.
STATS_FIFOS = ("lib/log/domain_stats", "lib/log/author_stats")
DEBUG_LOG = "log/debug.log"
STATS_REFUSED = ["*Warning: unable to open stat file domain_stats for reading: "
                 "not a regular file.\n",
                 "*Warning: unable to open stat file author_stats for reading: "
                 "not a regular file.\n"]
LOG_REFUSED = 'Unable to open log file: "log/debug.log", error: "not a regular file".\n'


def make_config_fifos(scratch, names):
    os.makedirs(os.path.join(scratch, "lib", "log"), exist_ok=True)
    for name in names:
        os.mkfifo(os.path.join(scratch, name))


class FifosAtConfiguredFiles(unittest.TestCase):
    """FIFOs at the usage statistics' files and at the debug log: each is
    refused with a line naming it and why, and the start and the stop go on
    without it."""

    def test_driver_starts_serves_and_ends_on_sigterm(self):
        for fifo_log in (False, True):
            with self.subTest(fifo_log=fifo_log):
                fifos = STATS_FIFOS + ((DEBUG_LOG,) if fifo_log else ())
                port = free_port()
                driver = ScratchDriver("fifo_lib", base_config("Fifo Start") +
                                       f"external_port_1 : ascii {port}\n",
                                       prepare=lambda scratch: make_config_fifos(scratch, fifos))
                self.addCleanup(driver.stop)
                self.assertTrue(driver.started(), driver.output())
                out = driver.output()
                for line in STATS_REFUSED:
                    self.assertIn(line, out)
                if fifo_log:
                    self.assertIn(LOG_REFUSED, out)
                else:
                    with open(os.path.join(driver.scratch, DEBUG_LOG)) as f:
                        log = f.read()
                    for line in STATS_REFUSED:
                        self.assertIn(line, log)
                player = Player(port)
                self.addCleanup(player.close)
                player.wait_for("ready\n")
                player.send("ping")
                player.wait_for("pong\n")
                driver.proc.send_signal(signal.SIGTERM)
                try:
                    status = driver.proc.wait(timeout=TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail("the driver did not end after SIGTERM:\n" + driver.output())
                self.assertEqual(status, 0, driver.output())
                out = driver.output()
                for name in ("domain_stats", "author_stats"):
                    self.assertIn(f"*Error: unable to open stat file {name} for writing: "
                                  "not a regular file.\n", out)
                for name in fifos:
                    mode = os.stat(os.path.join(driver.scratch, name)).st_mode
                    self.assertTrue(stat.S_ISFIFO(mode), name)


class ShellWithFifo(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="fifo_shell.")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.lib = os.path.join(self.scratch, "lib")
        shutil.copytree(os.path.join(HERE, "fifo_lib"), self.lib)
        os.makedirs(os.path.join(self.scratch, "log"))

    def run_script(self, config, script):
        """The shell's standard output for script under config, once it has
        ended with status 0."""
        with open(os.path.join(self.scratch, "shell.cfg"), "w") as f:
            f.write(config)
        with open(os.path.join(self.scratch, "script.lpc"), "w") as f:
            f.write(script)
        try:
            r = subprocess.run([TARNWICK, "shell.cfg", "script.lpc"], cwd=self.scratch,
                               capture_output=True, text=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("tarnwick did not end")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout

    def test_a_script_reading_a_fifo_ends(self):
        make_fifos(self.lib)
        out = self.run_script(base_config("Fifo Shell").replace("mudlib directory : lib",
                                                                f"mudlib directory : {self.lib}"),
                              'async_read("/data/fifo", (: 1 :));\n'
                              'read_bytes("/data/fifo", 0, 10)\n'
                              '"end of script"\n')
        self.assertTrue(out.endswith('0\n"end of script"\n'), out)

    def test_fifos_at_configured_files_are_refused(self):
        make_config_fifos(self.scratch, STATS_FIFOS + (DEBUG_LOG,))
        out = self.run_script(base_config("Fifo Shell Start"), '"end of script"\n')
        for line in STATS_REFUSED + [LOG_REFUSED]:
            self.assertIn(line, out)
        self.assertTrue(out.endswith('"end of script"\n'), out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
