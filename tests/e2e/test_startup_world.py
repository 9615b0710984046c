"""The bundled example world starts, preloads its daemon and start room, lets
players log in and play, and stops in order on SIGTERM, saving its
statistics."""

import os
import signal
import socket
import time
import unittest

from driver_support import ScratchWorld

TIMEOUT = 60


# A lever in the start room whose action fails, to show the world's error
# handler at work, and a wheel that spins until the evaluation limit stops it.
FAILING_ACTION = """
void init() {
  add_action("pull", "pull");
  add_action("spin", "spin");
}
int pull(string arg) { error("the lever is stuck\\n"); }
int spin(string arg) { while (1) ; }
"""


# Two commands of the player's own process_input that fail the same two ways.
FAILING_INPUT = """    case "break":
      error("the player's command is broken\\n");
    case "stall":
      while (1) ;
"""


def add_failing_lever(world):
    with open(os.path.join(world, "mudlib", "domains", "start", "room.c"), "a") as f:
        f.write(FAILING_ACTION)
    user = os.path.join(world, "mudlib", "obj", "user.c")
    with open(user) as f:
        text = f.read()
    anchor = '    case "quit":\n'
    if anchor not in text:
        raise RuntimeError("the example world's user.c has no 'quit' command")
    with open(user, "w") as f:
        f.write(text.replace(anchor, FAILING_INPUT + anchor))


class ExampleWorld(unittest.TestCase):
    def setUp(self):
        self.example = ScratchWorld(prepare=add_failing_lever)
        self.addCleanup(self.example.stop)
        self.assertTrue(self.example.started(TIMEOUT), self.example.output())
        self.world, self.port, self.proc = self.example.world, self.example.telnet_port, self.example.proc
        self.assertIsNone(self.proc.poll(), "the driver ended before the main loop")

    def output(self):
        return self.example.output()

    def test_world_starts_and_stops_on_sigterm(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=TIMEOUT)
        output = self.output()
        self.assertEqual(self.proc.returncode, 0, output)
        at = 0
        for part in ("Loading simul_efun file : /simul_efun\n", "Loading master file: /master\n",
                     "/daemon/clock...\n", "the world clock is running\n",
                     "/domains/start/room...\n", "Initializations complete.\n",
                     "SIGTERM: Process terminated\n", "master has no crash().\n",
                     "closed external ports\n"):
            found = output.find(part, at)
            self.assertNotEqual(found, -1, f"{part!r} missing after offset {at} in:\n{output}")
            at = found + len(part)
        self.assertNotIn("failed", output.split("Loading master file")[1])
        # The stop saves the statistics: the world's own domain is there.
        with open(os.path.join(self.world, "mudlib", "log", "domain_stats")) as f:
            self.assertIn("World 0 0", f.read().splitlines())

    def client(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        self.addCleanup(s.close)
        return s

    def read_until(self, s, text):
        got = b""
        deadline = time.monotonic() + TIMEOUT
        while text.encode() not in got and time.monotonic() < deadline:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
        self.assertIn(text.encode(), got, f"{text!r} not received in {got!r}")
        return got.decode(errors="replace")

    def log_in(self, name):
        s = self.client()
        self.read_until(s, "What is your name? ")
        s.sendall(name.encode() + b"\r\n")
        self.read_until(s, "fountain murmurs")
        return s

    def test_login_refuses_malformed_and_taken_names_and_asks_again(self):
        self.log_in("Ann")
        bob = self.client()
        self.read_until(bob, "What is your name? ")
        # Each refusal says why and asks again, with no prompt of the
        # driver's own after it.
        for typed, answer in (("ann", "Ann is already playing.\r\nWhat is your name? "),
                              ("r2d2", "A name of 1 to 16 letters, please: "),
                              ("b" * 17, "A name of 1 to 16 letters, please: "),
                              ("bo b", "A name of 1 to 16 letters, please: ")):
            with self.subTest(typed=typed):
                bob.sendall(typed.encode() + b"\r\n")
                self.assertEqual(self.read_until(bob, answer), answer)
        bob.sendall(b"BOB\r\n")
        got = self.read_until(bob, "Ann is here.")
        self.assertTrue(got.startswith("Hello, Bob."), got)

    def test_failing_command_is_reported_to_the_player_and_logged(self):
        ann = self.log_in("ann")
        ann.sendall(b"pull\r\n")
        self.read_until(ann, "Something went wrong: your command failed.")
        ann.sendall(b"look\r\n")
        self.read_until(ann, "fountain murmurs")
        with open(os.path.join(self.world, "log", "debug.log")) as f:
            log = f.read()
        self.assertRegex(log, r"\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] the lever is stuck  "
                              r"in /domains/start/room\.c line \d+\n")

    def test_runaway_command_is_stopped_at_the_worlds_small_limit(self):
        ann = self.log_in("ann")
        ann.sendall(b"spin\r\n")
        self.read_until(ann, "Something went wrong: your command failed.")
        with open(os.path.join(self.world, "log", "debug.log")) as f:
            self.assertIn("cost limit reached, limit: 2000000 usec.", f.read())
        # The world goes on.
        ann.sendall(b"look\r\n")
        self.read_until(ann, "fountain murmurs")

    def test_process_input_still_runs_after_it_failed(self):
        """An error in the player's own process_input, or its evaluation
        stopped at the limit, fails that one command (which the command
        parser then does not know): the next line goes to process_input
        again."""
        ann = self.log_in("ann")
        for failing in ("break", "stall", "break"):
            with self.subTest(failing=failing):
                ann.sendall(failing.encode() + b"\r\n")
                got = self.read_until(ann, "What?\r\n> ")
                self.assertIn("Something went wrong: your command failed.", got)
                ann.sendall(b"say still here\r\n")
                self.assertEqual(self.read_until(ann, "> "), "You say: still here\r\n> ")
        ann.sendall(b"quit\r\n")
        self.read_until(ann, "Goodbye.")
        with open(os.path.join(self.world, "log", "debug.log")) as f:
            log = f.read()
        self.assertEqual(log.count("the player's command is broken  in /obj/user.c line"), 2, log)

    def test_two_players_log_in_see_each_other_and_quit(self):
        client, read_until = self.client, self.read_until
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
