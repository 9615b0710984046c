"""Backspace and delete on every port kind whose typed lines are edited: a
telnet port, and WebSocket's "ascii" and "telnet" sub-protocols.  Each byte
sequence goes in one send and then cut in two at every point, the second
part sent once the driver has read the first; the lines the user object
logs (net_lib) must be exactly the same each time."""

import os
import sys

# The websockets client is Debian's package: it lives with Debian's python.
if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

import asyncio
import re
import socket
import unittest

import websockets

from driver_support import free_port, wait_peer_queue
from test_net_ports import Driver

TIMEOUT = 60

# (bytes, the lines they make)
CASES = [
    (b"abc\n\bxyz\n", ["abc", "xyz"]),
    (b"abc\r\n\x7f\x7fxyz\r\n", ["abc", "xyz"]),
    (b"abc\r\0\b\bxyz\r\0", ["abc", "xyz"]),
    (b"\bab\b\n", ["a"]),
    ("\u00e9\u20ac\U0001f600\b\b\n\bz\n".encode(), ["\u00e9", "z"]),
]


# A line taken before the rest of its line end comes: (the first read, the
# second read once the first line was taken, the lines they make).  The
# other half of a CR LF or LF CR belongs to the line end before it; a second
# CR is a line of its own.
HALF_LINE_ENDS = [
    (b"half one\r", b"\nhalf two\n", ["half one", "half two"]),
    (b"half three\n", b"\rhalf four\r", ["half three", "half four"]),
    (b"half five\r", b"\rhalf six\r\n", ["half five", "", "half six"]),
]


def cuts(data, whole_characters):
    """data whole, then in two parts at every point (only between
    characters when whole_characters is set)."""
    yield [data]
    for at in range(1, len(data)):
        if whole_characters and (data[at] & 0xC0) == 0x80:
            continue
        yield [data[:at], data[at:]]


class LineEditing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.telnet_port = free_port()
        cls.ws_port = free_port()
        cls.driver = Driver(f"external_port_1 : telnet {cls.telnet_port}\n"
                            f"external_port_2 : websocket {cls.ws_port}\n"
                            "websocket http dir : www\n",
                            prepare=lambda scratch: os.mkdir(os.path.join(scratch, "lib", "www")))
        assert cls.driver.started(), cls.driver.output()

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()

    def expected(self, name, whole_characters):
        """The lines net_lib logs for the table sent through session name."""
        lines = []
        for n, (data, made) in enumerate(CASES):
            for _ in cuts(data, whole_characters):
                lines += made
            lines.append(f"echo {name} {n}")
        return lines

    def logged(self, name):
        """Every line the user of session name logged."""
        out = self.driver.wait_for(f'input "echo {name} {len(CASES) - 1}"')
        user = re.search(rf'(/u/\d+) input "echo {name} 0"', out)
        self.assertIsNotNone(user, out)
        return re.findall(rf'^{re.escape(user.group(1))} input "(.*)"$', out, re.M)

    def check(self, name, whole_characters):
        self.assertEqual(self.logged(name), self.expected(name, whole_characters))

    def test_telnet_port(self):
        with socket.create_connection(("127.0.0.1", self.telnet_port), timeout=TIMEOUT) as s:
            got = b""
            for n, (data, _) in enumerate(CASES):
                for parts in cuts(data, False):
                    for part in parts:
                        s.sendall(part)
                        self.assertTrue(wait_peer_queue(s, lambda q: q == 0, TIMEOUT))
                # Each case ends with a line the user echoes: the next one
                # starts on an empty buffer.
                marker = f"telnet {n}"
                s.sendall(f"echo {marker}\n".encode())
                while marker.encode() not in got:
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, got)
                    got += chunk
        self.check("telnet", False)

    def test_a_line_end_cut_between_reads_is_one(self):
        with socket.create_connection(("127.0.0.1", self.telnet_port), timeout=TIMEOUT) as s:
            for first, second, made in HALF_LINE_ENDS:
                s.sendall(first)
                out = self.driver.wait_for(f'input "{made[0]}"')
                self.assertIn(f'input "{made[0]}"', out)
                s.sendall(second)
            s.sendall(b"echo halves\n")
            out = self.driver.wait_for('input "echo halves"')
        user = re.search(r'(/u/\d+) input "half one"', out)
        self.assertIsNotNone(user, out)
        lines = re.findall(rf'^{re.escape(user.group(1))} input "(.*)"$', out, re.M)
        self.assertEqual(lines, [line for _, _, made in HALF_LINE_ENDS for line in made] + ["echo halves"])

    def ws_session(self, protocol):
        async def session():
            async with websockets.connect(f"ws://127.0.0.1:{self.ws_port}/",
                                          subprotocols=[protocol]) as ws:
                sock = ws.transport.get_extra_info("socket")
                got = b""
                for n, (data, _) in enumerate(CASES):
                    for parts in cuts(data, protocol == "ascii"):
                        for part in parts:
                            # "ascii" takes text frames only.
                            await ws.send(part.decode() if protocol == "ascii" else part)
                            self.assertTrue(wait_peer_queue(sock, lambda q: q == 0, TIMEOUT))
                    marker = f"{protocol} {n}"
                    await ws.send(f"echo {marker}\n")
                    while marker.encode() not in got:
                        got += await ws.recv()
        asyncio.run(asyncio.wait_for(session(), TIMEOUT))
        self.check(protocol, protocol == "ascii")

    def test_websocket_ascii(self):
        self.ws_session("ascii")

    def test_websocket_telnet(self):
        self.ws_session("telnet")


if __name__ == "__main__":
    unittest.main(verbosity=2)
