"""Input on WebSocket connections past the input buffer, through Debian's
websockets client on every sub-protocol ("ascii", "telnet", "binary"): a
paste of any size runs every line once, in order, as the connection's reads
wait while its commands wait; keys taken one get_char at a time are all
delivered; and several clients sending compressed messages at once
(permessage-deflate, the client's default) each have every line whole and
every command answered.  The mudlib is net_lib, whose user objects count
lines after "count" and keys after "get keys"."""

import os
import sys

# The websockets client is Debian's package: it lives with Debian's python.
if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

import asyncio
import re
import unittest

import websockets

from driver_support import free_port
from test_net_ports import Driver

# The longest any one wait may take on a loaded machine with a sanitizer
# build: a bound that only stops a test that hangs (a session waits for a
# few such events).
TIMEOUT = 300
PROTOCOLS = ["ascii", "telnet", "binary"]
INPUT_BUFFER_SIZE = 1 << 20


def numbered(first, count):
    """Lines of ten bytes: the numbers first .. first + count - 1."""
    return "".join(f"{i:09d}\n" for i in range(first, first + count))


# Pastes past the input buffer: (what it is, the messages, one after
# another as fast as the client sends).  Every line is counted, in order.
PASTES = [
    ("two megabytes, six lines a message",
     [numbered(i, 6) for i in range(0, 210_000, 6)]),
    # The buffer full of lines from one message: the next one waits.
    ("a message that fills the buffer, then three lines",
     [numbered(0, 104_857), numbered(104_857, 3)]),
]

# Keys, one get_char each: a message that fills the buffer, then one more.
KEYS = 1_048_570


def letters(first, count):
    return "".join(chr(ord("a") + i % 26) for i in range(first, first + count))


class WebsocketInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.driver = Driver(f"external_port_1 : websocket {cls.port}\n"
                            "websocket http dir : www\n",
                            prepare=lambda scratch: os.mkdir(os.path.join(scratch, "lib", "www")))
        assert cls.driver.started(), cls.driver.output()

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()

    async def logged(self, pattern):
        """The first match of pattern in the driver's output, once there."""
        deadline = asyncio.get_running_loop().time() + TIMEOUT
        while True:
            found = re.search(pattern, self.driver.output(), re.M)
            if found or asyncio.get_running_loop().time() > deadline:
                return found
            await asyncio.sleep(0.1)

    async def session(self, protocol, name, body):
        """body(send, user) on a connection of the sub-protocol; output is
        read all the while, so that prompts never hold the driver back."""
        # No keepalive pings: one sent behind a paste is answered only once
        # the paste before it has run, which may take longer than the
        # client waits for the answer.
        async with websockets.connect(f"ws://127.0.0.1:{self.port}/", subprotocols=[protocol],
                                      max_size=None, ping_interval=None) as ws:
            async def send(text):
                # "ascii" takes text frames only.
                await ws.send(text if protocol == "ascii" else text.encode())

            async def drain():
                try:
                    while True:
                        await ws.recv()
                except websockets.ConnectionClosed:
                    pass
            reader = asyncio.ensure_future(drain())
            await send(f"who {name}\n")
            user = await self.logged(rf'^(/u/\d+) input "who {re.escape(name)}"$')
            self.assertIsNotNone(user)
            await body(send, user.group(1))
            reader.cancel()

    def paste(self, protocol):
        for what, messages in PASTES:
            with self.subTest(what):
                async def body(send, user):
                    await send("count\n")
                    for message in messages:
                        await send(message)
                    await send("count end\n")
                    want = sum(message.count("\n") for message in messages)
                    found = await self.logged(rf"^{user} counted (\d+) misplaced (\d+)$")
                    self.assertIsNotNone(found, f"{user} never counted")
                    self.assertEqual((int(found.group(1)), int(found.group(2))), (want, 0))
                asyncio.run(asyncio.wait_for(self.session(protocol, f"paste {protocol} {what}", body),
                                             3 * TIMEOUT))

    def test_paste_ascii(self):
        self.paste("ascii")

    def test_paste_telnet(self):
        self.paste("telnet")

    def test_paste_binary(self):
        self.paste("binary")

    def keys(self, protocol):
        async def body(send, user):
            await send("get keys\n")
            await self.logged(rf'^{user} input "get keys"$')
            await send(letters(0, KEYS))
            await send(letters(KEYS, 19) + ".")
            found = await self.logged(rf"^{user} keys (\d+) misplaced (\d+)$")
            self.assertIsNotNone(found, f"{user} never ended its keys")
            self.assertEqual((int(found.group(1)), int(found.group(2))), (KEYS + 19, 0))
        asyncio.run(asyncio.wait_for(self.session(protocol, f"keys {protocol}", body),
                                     3 * TIMEOUT))

    def test_keys_ascii(self):
        self.keys("ascii")

    def test_keys_telnet(self):
        self.keys("telnet")

    def test_keys_binary(self):
        self.keys("binary")


# Compressed senders: clients at once, two on each sub-protocol, each sends
# a line of "a" in messages of 4 KiB, then "bé" and its line end, then a
# command the user answers.  Batches of them, each on a new driver: (the
# line's length, batches), one line also up to the buffer's edge.
SENDINGS = [(65_536, 4), (INPUT_BUFFER_SIZE - 8, 2)]
CLIENTS = PROTOCOLS * 2
# A batch takes a few seconds: a client still waiting for its answer after
# this long has lost it.
BATCH_TIMEOUT = 120


class CompressedSenders(unittest.TestCase):
    def batch(self, compression, length):
        port = free_port()
        driver = Driver(f"external_port_1 : websocket {port}\n"
                        "websocket http dir : www\n",
                        prepare=lambda scratch: os.mkdir(os.path.join(scratch, "lib", "www")))
        try:
            self.assertTrue(driver.started(), driver.output())
            answers = asyncio.run(self.senders(port, compression, length))
            out = driver.output()
        finally:
            driver.stop()
        for n, answer in enumerate(answers):
            self.assertEqual(answer, f"pong {n}", f"client {n} ({CLIENTS[n]})")
            user = re.search(rf'^(/u/\d+) input "who {n}"$', out, re.M)
            self.assertIsNotNone(user, out[-2000:])
            lines = re.findall(rf'^{user.group(1)} input (.*)$', out, re.M)
            self.assertEqual(lines, [f'"who {n}"', f'{length + 2} characters ending "aaaaaab\u00e9"',
                                     f'"echo pong {n}"'], f"client {n} ({CLIENTS[n]})")

    async def senders(self, port, compression, length):
        """Every client's answer, or how its connection closed, or "no
        answer" when none came within BATCH_TIMEOUT."""
        async def client(n, protocol):
            try:
                async with websockets.connect(f"ws://127.0.0.1:{port}/", subprotocols=[protocol],
                                              compression=compression, max_size=None,
                                              ping_interval=None) as ws:
                    async def send(text):
                        await ws.send(text if protocol == "ascii" else text.encode())
                    got = ""

                    async def receive_until(text):
                        nonlocal got
                        while text not in got:
                            frame = await ws.recv()
                            got += frame if isinstance(frame, str) else frame.decode("utf-8", "replace")

                    # Its prompt: the line ran, and the buffer is empty.
                    await send(f"who {n}\n")
                    await receive_until("> ")
                    # All send at once.
                    connected.append(n)
                    if len(connected) == len(CLIENTS):
                        start.set()
                    await start.wait()
                    for at in range(0, length, 4096):
                        await send("a" * min(4096, length - at))
                    await send("b\u00e9\n")
                    await send(f"echo pong {n}\n")
                    await receive_until(f"pong {n}")
                    return f"pong {n}"
            except websockets.ConnectionClosed as e:
                return f"closed {e.code} {e.reason}"

        start = asyncio.Event()
        connected = []
        clients = [asyncio.ensure_future(client(n, protocol)) for n, protocol in enumerate(CLIENTS)]
        await asyncio.wait(clients, timeout=BATCH_TIMEOUT)
        for c in clients:
            c.cancel()
        return [c.result() if c.done() and not c.cancelled() else "no answer" for c in clients]

    def test_compressed_messages_from_clients_at_once(self):
        for length, batches in SENDINGS:
            for n in range(batches):
                with self.subTest(length=length, batch=n):
                    self.batch("deflate", length)

    def test_uncompressed_messages_from_clients_at_once(self):
        for length, _ in SENDINGS:
            with self.subTest(length=length):
                self.batch(None, length)


if __name__ == "__main__":
    unittest.main(verbosity=2)
