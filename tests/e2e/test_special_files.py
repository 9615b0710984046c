"""File efuns on names in the mudlib that are not regular files.  A FIFO that
an administrator or a shell user made is refused at once by every read and
write, synchronous or asynchronous: the main loop goes on serving players,
the asynchronous workers stay free for other requests, a SIGTERM ends the
driver and the shell ends its script."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver_support import HERE, ScratchDriver, base_config, free_port  # noqa: E402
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


class Player:
    """A raw client on an ascii port; reads are bounded by TIMEOUT."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.text = ""

    def send(self, line):
        self.sock.sendall(line.encode() + b"\n")

    def wait_for(self, text, count=1):
        """Everything received once text has come count times."""
        deadline = time.monotonic() + TIMEOUT
        while self.text.count(text) < count:
            chunk = None
            if time.monotonic() < deadline:
                try:
                    chunk = self.sock.recv(65536)
                except TimeoutError:
                    pass
            if not chunk:
                raise AssertionError(f"{text!r} x{count} never came; got:\n{self.text}")
            self.text += chunk.decode(errors="replace")
        return self.text

    def close(self):
        self.sock.close()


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


class ShellWithFifo(unittest.TestCase):
    def test_a_script_reading_a_fifo_ends(self):
        scratch = tempfile.mkdtemp(prefix="fifo_shell.")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        lib = os.path.join(scratch, "lib")
        shutil.copytree(os.path.join(HERE, "fifo_lib"), lib)
        os.makedirs(os.path.join(scratch, "log"))
        make_fifos(lib)
        with open(os.path.join(scratch, "shell.cfg"), "w") as f:
            f.write(base_config("Fifo Shell").replace("mudlib directory : lib",
                                                      f"mudlib directory : {lib}"))
        with open(os.path.join(scratch, "script.lpc"), "w") as f:
            f.write('async_read("/data/fifo", (: 1 :));\n'
                    'read_bytes("/data/fifo", 0, 10)\n'
                    '"end of script"\n')
        try:
            r = subprocess.run([TARNWICK, "shell.cfg", "script.lpc"], cwd=scratch,
                               capture_output=True, text=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("tarnwick did not end")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(r.stdout.endswith('0\n"end of script"\n'), r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
