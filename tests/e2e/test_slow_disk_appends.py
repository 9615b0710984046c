"""An append that fails on a full disk while a worker appends to a file on a
slow disk (a FUSE pass-through whose every write takes half a second): the
failure waits for nothing, another player is answered at once, and the stop
keeps its bound of about half a minute."""

import os
import signal
import subprocess
import time
import unittest

from driver_support import Player, free_port, wait_for_main_loop
import fuse_passthrough
from disk_support import DRIVER, Scratch, die_with_test

TIMEOUT = 90
# The stop's wait for the workers ends within about half a minute.
STOP_BOUND = 45


class World(Scratch):
    """The full-disk world (a small tmpfs at /disk) with a slow disk at
    /slow, run with a port for players."""

    def __init__(self, test):
        super().__init__(test, "1m")
        self.slow_source = os.path.join(self.dir, "slow_source")
        os.makedirs(self.slow_source)
        os.makedirs(self.path("slow"))
        fuse_passthrough.mount(test, self.slow_source, self.path("slow"), write_delay=0.5)
        self.out_path = os.path.join(self.dir, "out.txt")

    def start(self, test, port):
        with open(os.path.join(self.dir, "test.cfg"), "a") as f:
            f.write(f"external_port_1 : ascii {port}\n")
        with open(self.out_path, "w") as out:
            proc = subprocess.Popen([DRIVER, "test.cfg"], cwd=self.dir, stdout=out, stderr=subprocess.STDOUT,
                                    preexec_fn=die_with_test)
        test.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        test.assertTrue(wait_for_main_loop(proc, self.out_path, TIMEOUT), self.output())
        return proc

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def wait_for(self, test, what):
        """Waits until what() is true; fails test after TIMEOUT seconds."""
        deadline = time.monotonic() + TIMEOUT
        while not what():
            if time.monotonic() > deadline:
                test.fail(f"waited {TIMEOUT} s in vain; the driver's output:\n{self.output()}")
            time.sleep(0.02)


class AppendBesideASlowDisk(unittest.TestCase):
    def test_a_failed_append_waits_for_no_append_of_another_file(self):
        w = World(self)
        w.write("disk/full.txt", b"old text\n")
        w.fill_disk(leave=16 * 1024)
        port = free_port()
        proc = w.start(self, port)
        # b's answer must come far sooner than the worker's append ends.
        a, b = Player(port, timeout=TIMEOUT), Player(port, timeout=20)
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        a.wait_for("ready")
        b.wait_for("ready")
        a.send("slow")
        a.wait_for("queued")
        # The worker is half way through its append once its first bytes
        # are in: 4 MB, 128 KB a write, takes 16 s.
        slow_file = os.path.join(w.slow_source, "log.txt")
        w.wait_for(self, lambda: os.path.exists(slow_file) and os.path.getsize(slow_file) > 0)
        a.send("fail")
        w.wait_for(self, lambda: "appending\n" in w.output())
        b.send("ping")
        b.wait_for("pong")
        # Answered while the worker's append goes on, some 15 s more: had
        # the answer waited for it, the file would be whole by now.
        self.assertLess(os.path.getsize(slow_file), 4 << 20, "the answer waited for the slow append")
        a.wait_for("append 0")
        self.assertEqual(w.read("disk/full.txt"), b"old text\n")
        self.assertLess(os.path.getsize(slow_file), 4 << 20, "the slow append ended before the answer")
        # The stop ends with the ports closed.  (The process may end later
        # under the leak checker, which waits for the worker's write call.)
        started = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        w.wait_for(self, lambda: "closed external ports\n" in w.output())
        self.assertLess(time.monotonic() - started, STOP_BOUND, w.output())
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0, w.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
