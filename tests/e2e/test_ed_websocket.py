"""Line-editor sessions over a WebSocket port ("ascii" sub-protocol): typed
lines reach the editor as they do on telnet ports, a written file is checked
on disk, and a connection closed in the middle of a session saves the
buffer where the master says.  The mudlib and driver set-up are those of
test_ed_sessions."""

import os
import sys

# The websockets client is Debian's package: it lives with Debian's python.
if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

import asyncio
import unittest

import websockets

from driver_support import free_port
from test_ed_sessions import TIMEOUT, EdDriver


class Client:
    """One WebSocket connection that reads what the driver sends as bytes."""

    def __init__(self, ws):
        self.ws = ws
        self.received = b""

    async def until(self, marker):
        """Reads until marker has arrived; what came up to and with it."""
        while marker not in self.received:
            frame = await self.ws.recv()
            self.received += frame if isinstance(frame, bytes) else frame.encode()
        at = self.received.index(marker) + len(marker)
        got, self.received = self.received[:at], self.received[at:]
        return got.decode(errors="replace")

    async def type(self, line, until):
        await self.ws.send(line + "\n")
        return await self.until(until.encode())


class EdOverWebsocket(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.driver = EdDriver(f"external_port_1 : websocket {self.port}\nwebsocket http dir : www\n")
        os.makedirs(os.path.join(self.driver.lib, "www"))
        self.assertTrue(self.driver.started(), self.driver.output())

    def tearDown(self):
        self.driver.stop()

    def session(self, body):
        async def run():
            async with websockets.connect(f"ws://127.0.0.1:{self.port}/", subprotocols=["ascii"]) as ws:
                client = Client(ws)
                await client.until(b"ready\n")
                await body(client)
        asyncio.run(asyncio.wait_for(run(), TIMEOUT))

    def test_a_session_edits_and_writes_a_file(self):
        async def body(c):
            await c.type("edit /notes.txt", ":")
            self.assertEqual(await c.type("1,$p", ":"), "alpha\nbeta\n:")
            await c.type("$s/beta/gamma/", ":")
            await c.type("w", ":")
            self.assertIn("Exit from ed.\nexit callback ran\n", await c.type("q", "> "))
        self.session(body)
        self.assertEqual(self.driver.lib_file("notes.txt"), "alpha\ngamma\n")

    def test_a_closed_connection_saves_where_the_master_says(self):
        self.driver.save_to("/rescued.txt")

        async def body(c):
            await c.type("edit /notes.txt", ":")
            await c.type("$a", "*\b")
            # The prompt shows the line was taken before the connection goes.
            await c.type("unsaved", "*\b")
        self.session(body)
        self.assertIn("exit_cb", self.driver.wait_for_log("exit_cb"))
        self.assertEqual(self.driver.lib_file("rescued.txt"), "alpha\nbeta\nunsaved\n")


if __name__ == "__main__":
    unittest.main()
