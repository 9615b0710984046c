"""The bundled example world starts, preloads its daemon and start room, lets
a player log in and play, and ends on SIGTERM through the fatal path, saving
its statistics."""

import os
import signal
import socket
import time
import unittest

from driver_support import ScratchWorld

TIMEOUT = 60


class ExampleWorld(unittest.TestCase):
    def setUp(self):
        self.example = ScratchWorld()
        self.addCleanup(self.example.stop)
        self.world, self.port, self.proc = self.example.world, self.example.telnet_port, self.example.proc
        self.example.started(TIMEOUT)
        self.assertIsNone(self.proc.poll(), "the driver ended before the main loop")

    def output(self):
        return self.example.output()

    def test_world_starts_and_ends_on_sigterm(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=TIMEOUT)
        output = self.output()
        self.assertNotEqual(self.proc.returncode, 0)
        at = 0
        for part in ("Loading simul_efun file : /simul_efun\n", "Loading master file: /master\n",
                     "/daemon/clock...\n", "the world clock is running\n",
                     "/domains/start/room...\n", "Initializations complete.\n",
                     "******** FATAL ERROR: SIGTERM: Process terminated\n"):
            found = output.find(part, at)
            self.assertNotEqual(found, -1, f"{part!r} missing after offset {at} in:\n{output}")
            at = found + len(part)
        self.assertNotIn("failed", output.split("Loading master file")[1])
        # The fatal path saves the statistics: the world's own domain is there.
        with open(os.path.join(self.world, "mudlib", "log", "domain_stats")) as f:
            self.assertIn("World 0 0", f.read().splitlines())

    def test_two_players_log_in_see_each_other_and_quit(self):
        def client():
            s = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
            self.addCleanup(s.close)
            return s

        def read_until(s, text):
            got = b""
            deadline = time.monotonic() + TIMEOUT
            while text.encode() not in got and time.monotonic() < deadline:
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
            self.assertIn(text.encode(), got, f"{text!r} not received in {got!r}")
            return got.decode(errors="replace")

        ann = client()
        read_until(ann, "What is your name? ")
        ann.sendall(b"Ann\r\n")
        got = read_until(ann, "fountain murmurs")
        self.assertIn("Hello, Ann.", got)
        self.assertIn("The Square", got)
        bob = client()
        read_until(bob, "What is your name? ")
        bob.sendall(b"\r\n")
        read_until(bob, "A name of 1 to 16 letters, please: ")
        bob.sendall(b"bob\r\n")
        self.assertIn("Ann is here.", read_until(bob, "Ann is here."))
        read_until(ann, "Bob arrives.")
        bob.sendall(b"say hello there\r\n")
        read_until(bob, "You say: hello there")
        read_until(ann, "Bob says: hello there")
        ann.sendall(b"dance\r\n")
        read_until(ann, "What?")
        ann.sendall(b"quit\r\n")
        read_until(ann, "Goodbye.")
        read_until(bob, "Ann leaves.")
        bob.sendall(b"look\r\n")
        got = read_until(bob, "fountain murmurs")
        self.assertNotIn("Ann is here.", got)


if __name__ == "__main__":
    unittest.main(verbosity=2)
