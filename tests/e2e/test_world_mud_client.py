"""A real MUD client plays the example world: tintin++ (Debian's tt++) runs a
scripted session on a pseudo-terminal, logs in over the telnet port, looks
at the start room, talks, and quits."""

import os
import pty
import select
import shutil
import signal
import struct
import time
import unittest

import fcntl
import termios

from driver_support import ScratchWorld

TIMEOUT = 60

# Each answer waits for the text before it; the client ends itself when the
# world closes the connection.
SCRIPT = """#event {{SESSION DISCONNECTED}} {{#end}}
#action {{What is your name?}} {{#send tester}}
#action {{Type "help" for the commands.}} {{#send look}}
#action {{A fountain murmurs}} {{#send say hello there}}
#action {{You say: hello there}} {{#send quit}}
#session world 127.0.0.1 {port}
"""


def tintin():
    return shutil.which("tt++", path=os.environ.get("PATH", "") + ":/usr/games")


class MudClient(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(tintin(), "tt++ is missing (scripts/setup.sh installs tintin++)")
        example = ScratchWorld("world_client.")
        self.addCleanup(example.stop)
        self.assertTrue(example.started(TIMEOUT), example.output())
        self.scratch, self.port, self.driver = example.scratch, example.telnet_port, example.proc

    def stop(self, pid):
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass

    def run_client(self, script):
        """Runs tt++ on a terminal of 40 x 120 until it ends; its output."""
        path = os.path.join(self.scratch, "session.tin")
        with open(path, "w") as f:
            f.write(script)
        pid, fd = pty.fork()
        if pid == 0:
            try:
                # The terminal has its size before the client starts: on a
                # 0 x 0 terminal it dies at once.
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
                os.environ["TERM"] = "xterm"
                os.execv(tintin(), ["tt++", "-G", "-T", path])
            finally:
                os._exit(127)
        self.addCleanup(self.stop, pid)
        out = b""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if not ready:
                continue
            try:
                data = os.read(fd, 4096)
            except OSError:  # the client ended
                break
            if not data:
                break
            out += data
        os.close(fd)
        return out.decode(errors="replace")

    def test_scripted_session_logs_in_sees_the_room_and_quits(self):
        out = self.run_client(SCRIPT.format(port=self.port))
        at = 0
        # The client negotiates telnet options, so each prompt ends with a
        # go-ahead, which it shows as a line of its own.
        for part in ("What is your name? ", "Hello, Tester.", "> \r\nThe Square\r\n",
                     "A quiet square paved with old stones.", "> \r\nYou say: hello there\r\n",
                     "> \r\nGoodbye.\r\n", "SESSION 'world' DIED"):
            found = out.find(part, at)
            self.assertNotEqual(found, -1, f"{part!r} missing after offset {at} in:\n{out}")
            at = found + len(part)


if __name__ == "__main__":
    unittest.main()
