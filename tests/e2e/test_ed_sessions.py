"""Line-editor sessions end to end: a driver with a telnet port, a client that
starts ed() through its user object, types editor commands and checks the
file on disk; and a connection closed in the middle of a session, whose
buffer the master's get_save_file_name places (or, for a name outside the
mudlib, refuses)."""

import os
import socket
import time
import unittest

from driver_support import ScratchDriver, base_config, free_port

TIMEOUT = 30


class EdDriver(ScratchDriver):
    """A driver on a copy of ed_lib (with /notes.txt holding "alpha" and
    "beta", and any extra files) configured by the given lines."""

    def __init__(self, config_lines, extra_files=()):
        super().__init__("ed_lib", base_config("Ed Test") + config_lines,
                         [("simul_efun.c", ""), ("notes.txt", "alpha\nbeta\n"), *extra_files])

    def wait_for_log(self, text):
        return self.wait_for(text)

    def save_to(self, name):
        """The name the master's get_save_file_name will answer."""
        with open(os.path.join(self.lib, "save_to.txt"), "w") as f:
            f.write(name + "\n")

    def lib_file(self, name):
        with open(os.path.join(self.lib, name)) as f:
            return f.read()


class Client:
    """A telnet connection read line-wise: the bytes as typed, with the
    telnet line ends undone."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.received = b""
        self.pending = b""

    def read_until(self, text):
        """Reads until text has arrived; everything received up to it since
        the last call, or None (with what did arrive kept) when the
        connection closed first."""
        while text not in self.received:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            # Telnet sends LF as CR LF and CR as CR NUL; a CR at the end of
            # a chunk waits for the byte after it.
            self.pending += chunk
            keep = 1 if self.pending.endswith(b"\r") else 0
            ready, self.pending = self.pending[:len(self.pending) - keep], self.pending[len(self.pending) - keep:]
            self.received += ready.replace(b"\r\n", b"\n").replace(b"\r\0", b"\r")
        at = self.received.find(text)
        if at == -1:
            return None
        got, self.received = self.received[:at + len(text)], self.received[at + len(text):]
        return got.decode(errors="replace")

    def type(self, line, until):
        self.sock.sendall(line.encode() + b"\r\n")
        return self.read_until(until.encode())


class EdSessionCase(unittest.TestCase):
    """A driver and one telnet user of it, for each test; config holds
    extra configuration lines, extra_files extra mudlib files."""

    config = ""
    extra_files = ()

    def setUp(self):
        self.port = free_port()
        self.driver = EdDriver(f"external_port_1 : telnet {self.port}\n" + self.config, self.extra_files)
        self.lib = self.driver.lib
        self.scratch = self.driver.scratch
        self.assertTrue(self.driver.started(), self.driver.output())
        self.client = Client(self.port)
        self.sock = self.client.sock
        self.read_until(b"ready\n")

    def tearDown(self):
        self.sock.close()
        self.driver.stop()

    def wait_for_log(self, text):
        return self.driver.wait_for_log(text)

    def read_until(self, text):
        """Reads until text has arrived; everything received since the last
        call."""
        got = self.client.read_until(text)
        self.assertIsNotNone(got, self.client.received)
        return got

    def type(self, line, until):
        self.sock.sendall(line.encode() + b"\r\n")
        return self.read_until(until.encode())

    def save_to(self, name):
        self.driver.save_to(name)

    def lib_file(self, name):
        return self.driver.lib_file(name)


class EdSession(EdSessionCase):
    def test_a_session_edits_and_writes_a_file(self):
        self.assertIn(":", self.type("edit /notes.txt", ":"))
        self.assertEqual(self.type("1,$p", ":"), "alpha\nbeta\n:")
        self.type("2s/beta/gamma/", ":")
        self.assertEqual(self.type("a", "*\b"), "*\b")
        self.sock.sendall(b"delta\r\n.\r\n")
        self.read_until(b":")
        # "!" escapes to the user object's own commands; the session stays.
        self.assertIn("in_edit \"/notes.txt\"", self.type("!inedit", ":"))
        # A restricted session writes its own file without a word.
        self.assertEqual(self.type("w", ":"), ":")
        self.assertEqual(self.lib_file("notes.txt"), "alpha\ngamma\ndelta\n")
        self.assertIn("write_cb /notes.txt 0", self.wait_for_log("write_cb /notes.txt 1"))
        self.assertIn("That command is restricted.\n", self.type("w /other.txt", ":"))
        self.assertIn("Unrecognized command.\n", self.type("u", ":"))
        got = self.type("q", "> ")
        self.assertIn("Exit from ed.\nexit callback ran\n", got)
        self.assertIn("in_edit 0", self.type("inedit", "> "))

    def test_global_moves_over_a_big_buffer_and_its_bound(self):
        # Moving each of 100,000 lines to the top walks the buffer once,
        # not once per line; copying the buffer onto itself stops at the
        # bound of sixteen times "maximum string length", and a copy that
        # does not fit copies nothing.
        n = 100000
        with open(os.path.join(self.lib, "big.txt"), "w") as f:
            f.write("".join(f"line {i}\n" for i in range(1, n + 1)))
        self.type("edit /big.txt", ":")
        self.assertEqual(self.type("g/^/m0", ":"), ":")
        self.assertEqual(self.type("1p", ":"), f"line {n}\n:")
        self.assertEqual(self.type("$p", ":"), "line 1\n:")
        self.assertEqual(self.type("1,$t$", ":"), ":")
        self.assertEqual(self.type("1,$t$", "lost.\n:"), "Out of memory: text may have been lost.\n:")
        self.assertEqual(self.type("$=", ":"), f"{2 * n}\n:")
        self.assertIn("Exit from ed.\n", self.type("Q", "> "))

    def test_callback_names_holding_a_nul_byte_are_refused(self):
        # Called as C strings, they would name the callbacks before the NUL.
        got = self.type("nul callbacks", "})\n")
        for arg in (2, 2, 3):
            self.assertIn(f'"*Bad argument {arg} to ed(): the string holds a NUL byte.\n"', got)
            got = got.split("NUL byte.", 1)[1]
        # No session started.
        self.type("inedit", "in_edit ")
        self.assertEqual(self.read_until(b"\n"), "0\n")

    def test_a_session_without_a_file(self):
        self.assertEqual(self.type("edit", ":"), "No file.\n:")
        self.assertIn('in_edit "/"', self.type("!inedit", ":"))
        self.type("a", "*\b")
        self.sock.sendall(b"text\r\n.\r\n")
        self.read_until(b":")
        self.assertEqual(self.type("w", ":"), "no file name\nFile command failed.\n:")
        self.assertIn("Exit from ed.\n", self.type("Q", "> "))

    def test_x_writes_and_ends(self):
        self.type("edit /new.txt", ":")
        self.type("a", "*\b")
        self.sock.sendall(b"first\r\nsecond\r\n.\r\n")
        self.read_until(b":")
        got = self.type("x", "> ")
        self.assertIn("Exit from ed.\nexit callback ran\n", got)
        self.assertEqual(self.lib_file("new.txt"), "first\nsecond\n")

    def test_a_wizard_may_name_other_files(self):
        self.type("wizard", "wizard now\n")
        self.type("edit /notes.txt", ":")
        self.assertIn('"/copy.txt" 2 lines 11 bytes\n', self.type("w copy.txt", ":"))
        self.assertEqual(self.lib_file("copy.txt"), "alpha\nbeta\n")
        self.assertEqual(self.type("f", ":"), "/notes.txt\n:")
        self.assertEqual(self.type("e /other.txt", ":"), "other.txt isn't readable.\nFailed command.\n:")
        self.assertEqual(self.type("f", ":"), "/other.txt\n:")

    def test_the_session_follows_the_connection_through_exec(self):
        self.type("edit /notes.txt", ":")
        self.assertIn("exec 1\n", self.type("!move", ":"))
        self.assertEqual(self.type("1p", ":"), "alpha\n:")
        self.assertIn("Exit from ed.\n", self.type("q", "> "))

    def test_options_come_from_and_go_to_the_master(self):
        with open(os.path.join(self.lib, "setup.txt"), "w") as f:
            f.write(str(0x104))
        self.type("wizard", "wizard now\n")
        self.type("edit /notes.txt", ":")
        self.assertEqual(self.type("se", "shiftwidth:4\n:"),
                         "ed version 6.1\nnumber:off list:off print:off eightbit:off autoindent:on "
                         "excompatible:off dprint:off verbose:off \nshiftwidth:4\n:")
        self.type("set number", ":")
        self.type("set save", ":")
        self.assertEqual(self.lib_file("setup.txt"), str(0x110 | 4))

    def test_a_second_session_is_refused(self):
        self.type("edit /notes.txt", ":")
        # The error ends process_input; the line then meets the command parser.
        self.assertEqual(self.type("!edit /other.txt", ":"), "What?\n:")
        out = self.wait_for_log("Tried to start an ed session, when already active.")
        self.assertIn("Tried to start an ed session, when already active.", out)
        # The first session goes on.
        self.assertEqual(self.type("1p", ":"), "alpha\n:")

    def close_mid_session(self, sessions_ended=0):
        """The output once the session's exit callback has run, after those
        of sessions_ended earlier sessions."""
        self.type("edit /notes.txt", ":")
        self.type("a", "*\b")
        # The prompt shows the line was taken before the connection goes.
        self.type("unsaved", "*\b")
        self.sock.close()
        return self.driver.wait_for("exit_cb", sessions_ended + 1)

    def test_a_closed_connection_saves_where_the_master_says(self):
        self.save_to("/rescued.txt")
        out = self.close_mid_session()
        self.assertIn("get_save_file_name /notes.txt", out)
        self.assertIn("exit_cb", out)
        # The session started on line 1, so the new line follows it.
        self.assertEqual(self.lib_file("rescued.txt"), "alpha\nunsaved\nbeta\n")
        self.assertEqual(self.lib_file("notes.txt"), "alpha\nbeta\n")

    def test_a_destructed_user_saves_too(self):
        self.save_to("rescued.txt")
        self.type("edit /notes.txt", ":")
        self.type("$a", "*\b")
        self.sock.sendall(b"kept\r\n.\r\n!quit\r\n")
        out = self.wait_for_log("get_save_file_name /notes.txt")
        self.assertIn("get_save_file_name /notes.txt", out)
        # The save is written after the log line: wait for the whole text,
        # not for the file to exist (it is created before it is written).
        path = os.path.join(self.lib, "rescued.txt")
        want = "alpha\nbeta\nkept\n"
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if os.path.exists(path) and self.lib_file("rescued.txt") == want:
                break
            time.sleep(0.05)
        self.assertEqual(self.lib_file("rescued.txt"), want)

    def objects(self, want=None):
        """The object count once the sweep has run (each question queues
        one for the next game tick): the first answer equal to want, or,
        without want, the first that a second answer a while later repeats."""
        last = None
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            now = int(self.type("objects", "\n").split()[-1])
            if now == want or (want is None and now == last):
                return now
            last = now
            time.sleep(1.5 if want is None else 0.2)
        return last

    def test_a_callback_that_destructs_its_user_again(self):
        # The user is destructed while editing; its exit (write) callback
        # destructs it once more.  Clones destructed just before it sit in
        # the destruct queue in front of it and must be freed with it.
        for callback in ("exit", "write"):
            with self.subTest(callback=callback):
                before = self.objects()
                victim = Client(self.port)
                try:
                    self.assertIsNotNone(victim.read_until(b"ready\n"))
                    self.assertIsNotNone(victim.type("redestruct " + callback, "redestruct"))
                    self.assertIsNotNone(victim.type("litter", "littered\n"))
                    self.assertIsNotNone(victim.type("edit /notes.txt", ":"))
                    victim.sock.sendall(b"!quit\r\n")
                    # The driver closes the connection of the destructed user.
                    victim.read_until(b"never sent")
                finally:
                    victim.sock.close()
                self.assertEqual(self.objects(before), before)
                out = self.driver.output()
                self.assertNotIn("Too deep recursion", out)
                self.assertNotIn("Sanitizer", out)
                self.assertNotIn("runtime error", out)

    def test_master_names_holding_a_nul_byte_name_no_file(self):
        # Cut at the NUL, the answers would name /copy.txt and /rescued.txt.
        self.type("wizard", "wizard now\n")
        self.type("edit /notes.txt", ":")
        self.assertIn("failed", self.type("w nul.txt", ":"))
        self.assertIn("Exit from ed.\n", self.type("Q", "> "))
        self.save_to("/rescued.txt\\0/../x")
        out = self.close_mid_session(sessions_ended=1)
        self.assertIn("get_save_file_name /notes.txt", out)
        for name in ("copy.txt", "rescued.txt"):
            self.assertFalse(os.path.exists(os.path.join(self.lib, name)), name)

    def test_a_save_name_outside_the_mudlib_is_refused(self):
        self.save_to("/../escaped.txt")
        out = self.close_mid_session()
        self.assertIn("ed: illegal save file name '/../escaped.txt'", out)
        self.assertIn("exit_cb", out)
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "escaped.txt")))


BIG = "".join(f"line {i:04d} of a file too big for the editor\n" for i in range(1, 2001))


class EdBeyondTheBound(EdSessionCase):
    """A wizard's sessions beside a file of 90 kB, more than the buffer's
    bound of sixteen times a "maximum string length" of 4096: the file is
    never taken for the whole file, so no command writes part of it back."""

    config = "maximum string length : 4096\n"
    extra_files = (("big.txt", BIG),)
    too_big = "big.txt is too big for the editor: not read.\n"

    def test_a_session_on_the_file_starts_empty_and_nameless(self):
        self.type("wizard", "wizard now\n")
        self.assertIn(self.too_big + ":", self.type("edit /big.txt", "read.\n:"))
        self.assertEqual(self.type("f", ":"), "/\n:")
        self.assertEqual(self.type("$=", ":"), "0\n:")
        self.assertEqual(self.type("w", ":"), "Bad line range.\n:")
        self.type("a", "*\b")
        self.sock.sendall(b"typed\r\n.\r\n")
        self.read_until(b":")
        self.assertEqual(self.type("w", ":"), "no file name\nFile command failed.\n:")
        self.assertEqual(self.type("x", ":"), "no file name\nBad command syntax.\n:")
        self.assertIn("Exit from ed.\n", self.type("Q", "> "))
        self.assertEqual(self.lib_file("big.txt"), BIG)

    def test_reading_it_leaves_the_text_and_the_name_as_they_were(self):
        self.type("wizard", "wizard now\n")
        self.type("edit /notes.txt", ":")
        for command in ("E", "e", "r"):
            with self.subTest(command=command):
                self.assertEqual(self.type(f"{command} /big.txt", "command.\n:"),
                                 self.too_big + "Failed command.\n:")
                self.assertEqual(self.type("f", ":"), "/notes.txt\n:")
                self.assertEqual(self.type("1,$p", ":"), "alpha\nbeta\n:")
        # Nothing changed, so "x" writes the small file whole.
        self.assertIn('"/notes.txt" 2 lines 11 bytes\nExit from ed.\n', self.type("x", "> "))
        self.assertEqual(self.lib_file("notes.txt"), "alpha\nbeta\n")
        self.assertEqual(self.lib_file("big.txt"), BIG)


if __name__ == "__main__":
    unittest.main()
