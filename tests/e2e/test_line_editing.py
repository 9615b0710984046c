"""Backspace and delete on every port kind whose typed lines are edited: a
telnet port, and WebSocket's "ascii", "telnet" and "binary" sub-protocols.
Each byte sequence goes in one send and then cut in two at every point, the
second part sent once the driver has read the first; the lines the user
object logs (net_lib) must be exactly the same each time.  Also what a
snooper sees of such input, lines at the end of the input buffer, and a line
too long for the buffer on the ascii port, which does no editing."""

import os
import sys

# The websockets client is Debian's package: it lives with Debian's python.
if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

import asyncio
import re
import socket
import threading
import time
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


# Lines whose end comes with input that was typed and erased: (bytes, the
# lines they make).  A line completed by a read that leaves the buffer no
# longer than it was runs all the same; a CR and an LF with erased input
# between them are two line ends, as when the input is cut between them,
# however many such line ends are pending and wherever later erases come.
EDITED_LINE_ENDS = [
    (b"ab\b\n", ["a"]),
    (b"abc\b\b\r\n", ["a"]),
    (b"x\ra\b\ny\n", ["x", "", "y"]),
    (b"a\r\b\nb\n", ["a", "", "b"]),
    (b"c\n\x7f\rd\r", ["c", "", "d"]),
    (b"x\ra\b\ny\n\bz\n", ["x", "", "y", "z"]),
    (b"x\ra\b\na\by\n", ["x", "", "y"]),
    (b"x\r\b\n\by\n", ["x", "", "y"]),
    (b"a\rb\b\nc\n\x7f\rd\r", ["a", "", "c", "", "d"]),
]

# A line longer than the input buffer is dropped up to its line end, and
# that line end with it: (what follows the line, the lines it makes).  The
# line is sent with what follows, then cut from it at every point of what
# follows.
OVERLONG_LINE = b"a" * 1_500_000
AFTER_AN_OVERLONG_LINE = [
    (b"\r\nping\n", ["ping"]),
    (b"\n\rping\n", ["ping"]),
    (b"\r\b\nping\n", ["", "ping"]),
]

# Lines at the end of the input buffer, reached on WebSocket ports (a
# message comes whole, with no read that made room for it): complete lines
# stay and run, only the line that cannot fit is discarded, with its line
# end, and the next line starts clean; the buffer keeps one byte for the NUL
# of a line.  (messages sent one after another, the lines they make).
INPUT_BUFFER_SIZE = 1 << 20
AT_THE_BUFFER_EDGE = [
    # A partial line leaves 8 bytes free, 9 bytes free.
    ([b"a" * (INPUT_BUFFER_SIZE - 8), b"bc\nping\n", b"z\n"],
     ["a" * (INPUT_BUFFER_SIZE - 8) + "bc", "z"]),
    ([b"a" * (INPUT_BUFFER_SIZE - 9), b"bc\nping\n"], ["a" * (INPUT_BUFFER_SIZE - 9) + "bc", "ping"]),
    # The CR fits, the LF is its other half.
    ([b"a" * (INPUT_BUFFER_SIZE - 2), b"\r\n"], ["a" * (INPUT_BUFFER_SIZE - 2)]),
    ([b"ping\n"], ["ping"]),
]
# The same on a telnet stream: a message with no text (IAC AYT) while a
# complete line fills the buffer changes nothing.
AT_THE_BUFFER_EDGE_TELNET = AT_THE_BUFFER_EDGE + [
    ([b"a" * (INPUT_BUFFER_SIZE - 2) + b"\n", b"\xff\xf6"], ["a" * (INPUT_BUFFER_SIZE - 2)]),
    ([b"next\n"], ["next"]),
]

# The ascii port ends lines at LF and edits nothing: a line longer than the
# buffer goes up to its LF, with it.  (what follows the line, the lines it
# makes), sent as AFTER_AN_OVERLONG_LINE is.
AFTER_AN_OVERLONG_LINE_ASCII = [
    (b"\nping\n", ["ping"]),
    (b"\r\nping\n", ["ping"]),
]

# What a snooper is sent of the input it snoops: what was typed, as edited,
# with the NULs typed (a CR NUL line end) and none the server put in to keep
# a line end apart from the next.  (bytes, what the snooper gets when they
# come in one read).  Cut into two reads, the snooper gets each read's part,
# and never a NUL more than was typed.
SNOOPED = [
    (b"x\ra\b\ny\n", b"x\r\ny\n"),
    (b"x\r\b\ny\n", b"x\r\ny\n"),
    (b"x\na\x7f\ry\n", b"x\n\ry\n"),
    (b"abc\r\0\b\bxyz\r\0", b"abc\r\0xyz\r\0"),
]


def shown(line):
    """A line as the user object logs it: quoted, or when long by its length
    and its end."""
    if len(line) > 4096:
        return f'{len(line)} characters ending "{line[-8:]}"'
    return f'"{line}"'


# A line that asks for one key, ending the read with a lone line end, then a
# key that is the other half of a CR LF or LF CR: the key arrives.
KEYS_AFTER_A_LINE_END = [
    (b"get char\n", b"\r", "13"),
    (b"get char\r", b"\n", "10"),
]


def cuts(data, whole_characters, start=1):
    """data whole, then in two parts at every point from start on (only
    between characters when whole_characters is set)."""
    yield [data]
    for at in range(start, len(data)):
        if whole_characters and (data[at] & 0xC0) == 0x80:
            continue
        yield [data[:at], data[at:]]


class LineEditing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.telnet_port = free_port()
        cls.ws_port = free_port()
        cls.ascii_port = free_port()
        # A snooper is sent what it snoops as it is, after a "%".
        cls.driver = Driver(f"external_port_1 : telnet {cls.telnet_port}\n"
                            f"external_port_2 : websocket {cls.ws_port}\n"
                            f"external_port_3 : ascii {cls.ascii_port}\n"
                            "websocket http dir : www\n"
                            "receive snoop : 0\n",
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

    def logged_by(self, user, kind, count):
        """What user logged as kind ("input" lines or "key"s), once there are
        count of them, or all of them when the limit passes first."""
        pattern = re.compile(rf'^{re.escape(user)} {kind} (.*)$', re.M)
        deadline = time.monotonic() + TIMEOUT
        while True:
            found = pattern.findall(self.driver.output())
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.05)

    async def log_on(self, send, name):
        """The user object of the connection that send writes to."""
        await send(f"who {name}\n".encode())
        out = self.driver.wait_for(f'input "who {name}"')
        user = re.search(rf'(/u/\d+) input "who {name}"', out)
        self.assertIsNotNone(user, out)
        return user.group(1)

    async def check_sendings(self, send, user, want, sendings):
        """Sends each (pieces, lines made) of sendings through send: every
        way of cutting the bytes in pieces, part after part, and after each
        the lines made must be the lines user logged since want."""
        for pieces, made in sendings:
            for parts in pieces:
                for part in parts:
                    await send(part)
                want += [shown(line) for line in made]
                # Nothing more is sent before these lines came: a line left
                # waiting would run with the next read.
                self.assertEqual(self.logged_by(user, "input", len(want)), want,
                                 [part[-20:] for part in parts])

    async def check_edited_line_ends(self, send, name, edge=()):
        """EDITED_LINE_ENDS, AFTER_AN_OVERLONG_LINE, the edge table (whole)
        and KEYS_AFTER_A_LINE_END through send (a coroutine that returns once
        the driver has read its bytes)."""
        user = await self.log_on(send, name)
        want = [f'"who {name}"']
        sendings = [(cuts(data, False), made) for data, made in EDITED_LINE_ENDS]
        sendings += [(cuts(OVERLONG_LINE + after, False, len(OVERLONG_LINE)), made)
                     for after, made in AFTER_AN_OVERLONG_LINE]
        sendings += [([messages], made) for messages, made in edge]
        await self.check_sendings(send, user, want, sendings)
        keys = []
        for line, key, shown_key in KEYS_AFTER_A_LINE_END:
            await send(line)
            want.append('"get char"')
            # Its command ran: the key is read in character mode.
            self.assertEqual(self.logged_by(user, "input", len(want)), want)
            await send(key)
            keys.append(shown_key)
            self.assertEqual(self.logged_by(user, "key", len(keys)), keys)

    def over_socket(self, port, check, *args):
        """check(send, *args), send writing to a connection on port and
        returning once the driver has read the bytes."""
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
            async def send(data):
                s.sendall(data)
                self.assertTrue(wait_peer_queue(s, lambda q: q == 0, TIMEOUT))
            asyncio.run(check(send, *args))

    def over_websocket(self, protocol, check, *args):
        """The same over a WebSocket connection of the sub-protocol."""
        async def session():
            async with websockets.connect(f"ws://127.0.0.1:{self.ws_port}/",
                                          subprotocols=[protocol]) as ws:
                sock = ws.transport.get_extra_info("socket")
                async def send(data):
                    # "ascii" takes text frames only.
                    await ws.send(data.decode() if protocol == "ascii" else data)
                    self.assertTrue(wait_peer_queue(sock, lambda q: q == 0, TIMEOUT))
                await check(send, *args)
        asyncio.run(asyncio.wait_for(session(), 4 * TIMEOUT))

    def test_telnet_port_edited_line_ends(self):
        self.over_socket(self.telnet_port, self.check_edited_line_ends, "telnet port edits")

    def ws_edited_line_ends(self, protocol):
        edge = AT_THE_BUFFER_EDGE if protocol == "ascii" else AT_THE_BUFFER_EDGE_TELNET
        self.over_websocket(protocol, self.check_edited_line_ends, f"websocket {protocol} edits", edge)

    def test_websocket_ascii_edited_line_ends(self):
        self.ws_edited_line_ends("ascii")

    def test_websocket_telnet_edited_line_ends(self):
        self.ws_edited_line_ends("telnet")

    def test_websocket_binary_edited_line_ends(self):
        self.ws_edited_line_ends("binary")

    async def check_overlong_line_ascii(self, send):
        user = await self.log_on(send, "ascii port")
        await self.check_sendings(send, user, ['"who ascii port"'],
                                  [(cuts(OVERLONG_LINE + after, False, len(OVERLONG_LINE)), made)
                                   for after, made in AFTER_AN_OVERLONG_LINE_ASCII])

    def test_ascii_port_overlong_line(self):
        self.over_socket(self.ascii_port, self.check_overlong_line_ascii)

    async def check_snooped(self, send, name):
        """SNOOPED through send, whole and cut at every point, watched by a
        snooper on the ascii port."""
        user = await self.log_on(send, name)
        with socket.create_connection(("127.0.0.1", self.ascii_port), timeout=TIMEOUT) as snooper:
            snooper.sendall(f"snoop {user}\n".encode())
            out = self.driver.wait_for(f"snoop gives {user}")
            self.assertIn(f"snoop gives {user}", out)
            got = b""
            mark = 0
            for data, whole in SNOOPED:
                for parts in cuts(data, False):
                    for part in parts:
                        await send(part)
                    # A line the user echoes ends what the parts made; the
                    # snooper sees it typed (perhaps in one read with the
                    # parts), then written.
                    mark += 1
                    echo = f"echo snoop\\n{mark}\n".encode()
                    await send(echo)
                    written = f"%snoop\n{mark}".encode()
                    while written not in got:
                        chunk = snooper.recv(65536)
                        self.assertTrue(chunk, got)
                        got += chunk
                    typed, got = got.split(written, 1)
                    # Each piece after a "%"; the prompts go.
                    sent = b"".join(p for p in typed.split(b"%") if p != b"> ")
                    self.assertTrue(sent.endswith(echo), (parts, sent))
                    sent = sent[:-len(echo)]
                    if len(parts) == 1:
                        self.assertEqual(sent, whole)
                    self.assertEqual(sent.count(b"\0"), data.count(b"\0"), (parts, sent))

    def test_telnet_port_snooped(self):
        self.over_socket(self.telnet_port, self.check_snooped, "telnet port snooped")

    def test_websocket_telnet_snooped(self):
        self.over_websocket("telnet", self.check_snooped, "websocket telnet snooped")

    def test_websocket_binary_snooped(self):
        self.over_websocket("binary", self.check_snooped, "websocket binary snooped")

    def test_telnet_port_paste_past_the_buffer(self):
        """A paste longer than the input buffer, its lines closed by erases:
        reading waits while the buffer is full of commands and goes on as
        they run; every line runs, in order, none cut or dropped."""
        count = 150_000
        paste = b"".join(b"%d\r\b\n" % i for i in range(count)) + b"paste end\n"
        want = [f'"{line}"' for i in range(count) for line in (i, "")] + ['"paste end"']
        with socket.create_connection(("127.0.0.1", self.telnet_port), timeout=TIMEOUT) as s:
            async def send(data):
                s.sendall(data)
            user = asyncio.run(self.log_on(send, "paste"))
            # Output (a prompt per line) is read while the paste goes out.
            def drain():
                try:
                    while s.recv(1 << 20):
                        pass
                except OSError:
                    pass
            reader = threading.Thread(target=drain)
            reader.start()
            s.sendall(paste)
            deadline = time.monotonic() + 20 * TIMEOUT
            while f"{user} input \"paste end\"" not in self.driver.output():
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.2)
            s.shutdown(socket.SHUT_RDWR)
            reader.join()
        lines = re.findall(rf'^{re.escape(user)} input (.*)$', self.driver.output(), re.M)
        self.assertEqual(lines[1:], want)

    def driver_cpu(self):
        """Nanoseconds the driver's main thread has run."""
        with open(f"/proc/{self.driver.proc.pid}/schedstat") as f:
            return int(f.read().split()[0])

    def test_a_backspace_costs_the_same_after_any_run_of_nuls(self):
        """A line of n NULs erased by n backspaces: the driver's work grows
        with n, as for any other n bytes, not with n squared."""
        with socket.create_connection(("127.0.0.1", self.telnet_port), timeout=TIMEOUT) as s:
            def cost(n):
                before = self.driver_cpu()
                s.sendall(f"nuls {n}".encode() + b"\0" * n + b"\b" * n)
                # The line end comes in a read of its own, once the rest is
                # read: the work measured is the backspaces'.
                self.assertTrue(wait_peer_queue(s, lambda q: q == 0, TIMEOUT))
                s.sendall(b"\n")
                out = self.driver.wait_for(f'input "nuls {n}"')
                self.assertIn(f'input "nuls {n}"', out)
                return self.driver_cpu() - before
            small = cost(30000)
            large = cost(300000)
        # Ten times the bytes: about ten times the work (quadratic work
        # would be a hundred times).
        self.assertLess(large, 30 * small, (small, large))


if __name__ == "__main__":
    unittest.main(verbosity=2)
