"""WebSocket ports end to end: the sub-protocols "ascii", "telnet" and
"binary" through Debian's websockets client, static files and refused paths
through curl, TLS, and the X-Real-IP header.  The mudlib is net_lib, whose
user objects log every line they receive and answer "echo <text>"."""

import os
import sys

# The websockets client is Debian's package: it lives with Debian's python.
if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

import asyncio
import random
import shutil
import signal
import socket
import ssl
import string
import subprocess
import tempfile
import unittest

import websockets

from driver_support import free_port
from test_net_ports import Driver, connect, read_until_closed

TIMEOUT = 30
IAC, SB, SE = 255, 250, 240


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, TIMEOUT))


async def receive_until(ws, size):
    """Frames until together they hold size bytes; the list of frames."""
    frames = []
    while sum(len(f) for f in frames) < size:
        frames.append(await ws.recv())
    return frames


def telnet_data(stream):
    """The data bytes of a telnet stream and the commands in it; raises when
    the stream ends inside a command."""
    data, commands, i = bytearray(), [], 0
    while i < len(stream):
        if stream[i] != IAC:
            data.append(stream[i])
            i += 1
            continue
        op = stream[i + 1]
        if op == IAC:
            data.append(IAC)
            i += 2
        elif op == SB:
            end = stream.index(bytes([IAC, SE]), i + 2)
            commands.append(bytes(stream[i:end + 2]))
            i = end + 2
        elif 251 <= op <= 254:
            commands.append(bytes(stream[i:i + 3]))
            if i + 3 > len(stream):
                raise ValueError("cut command")
            i += 3
        else:
            commands.append(bytes(stream[i:i + 2]))
            i += 2
    return bytes(data), commands


class WebsocketPort(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.refusing = free_port(60001, 65000)
        cls.driver = Driver(f"external_port_1 : websocket {cls.port}\n"
                            f"external_port_2 : websocket {cls.refusing}\n"
                            "websocket http dir : www\n")
        lib = os.path.join(cls.driver.scratch, "lib")
        www = os.path.join(lib, "www")
        os.makedirs(os.path.join(www, "sub"))
        files = {"index.html": "<p>index</p>\n", "client.css": "p { color: red; }\n",
                 "client.js": "let x = 1;\n", "sub/page.txt": "page\n"}
        for name, text in files.items():
            with open(os.path.join(www, name), "w") as f:
                f.write(text)
        with open(os.path.join(lib, "secret.txt"), "w") as f:
            f.write("TOPSECRET\n")
        os.symlink("../secret.txt", os.path.join(www, "out.txt"))
        os.symlink("..", os.path.join(www, "up"))
        os.symlink("index.html", os.path.join(www, "alias.html"))
        # A FIFO nobody writes: opening or reading it would wait for good.
        os.mkfifo(os.path.join(www, "pipe.html"))
        cls.secret = os.path.join(lib, "secret.txt")
        assert cls.driver.started(), cls.driver.output()

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()

    def url(self, port=None):
        return f"ws://127.0.0.1:{port or self.port}/"

    def test_ascii_lines_and_prompt(self):
        # The server compresses with a window smaller than the negotiated one
        # but must still read what the client compresses with all of its
        # 32 KB: a block repeated message after message, each more than the
        # server's window away from its last copy, backs both directions.
        rnd = random.Random(7)
        block = "".join(rnd.choice(string.ascii_letters) for _ in range(1500))

        async def session():
            async with websockets.connect(self.url(), subprotocols=["ascii"]) as ws:
                self.assertEqual(ws.subprotocol, "ascii")
                # Both lines arrive before the logon has run: they wait for it.
                await ws.send("first\nsecond\n")
                self.assertEqual(b"".join(await receive_until(ws, 4)), b"> > ")
                await ws.send("echo caf\u00e9\n")
                self.assertEqual(b"".join(await receive_until(ws, 7)), "caf\u00e9> ".encode())
                for r in range(4):
                    await ws.send(f"echo {block} {r}\n")
                    want = f"{block} {r}> ".encode()
                    self.assertEqual(b"".join(await receive_until(ws, len(want))), want)
                return [type(e).__name__ for e in ws.extensions]
        extensions = run(session())
        self.assertEqual(extensions, ["PerMessageDeflate"])
        out = self.driver.wait_for('input "echo caf\u00e9"')
        self.assertRegex(out, r'(/u/\d+) input "first"\n\1 input "second"\n')

    def test_ascii_output_frames_end_on_characters(self):
        text = "a" * 2047 + "\u00e9" * 400 + "z"
        expected = (text + "> ").encode()

        async def session():
            async with websockets.connect(self.url(), subprotocols=["ascii"]) as ws:
                await ws.send(f"echo {text}\n")
                return await receive_until(ws, len(expected))
        frames = run(session())
        self.assertEqual(b"".join(frames), expected)
        self.assertEqual(len(frames[0]), 2047)
        for f in frames:
            self.assertLessEqual(len(f), 2048)
            self.assertIsInstance(f, bytes)
            f.decode("utf-8")

    def test_binary_frame_closes_an_ascii_connection(self):
        async def session():
            async with websockets.connect(self.url(), subprotocols=["ascii"]) as ws:
                await ws.send(b"echo no\n")
                with self.assertRaises(websockets.ConnectionClosed):
                    await ws.recv()
        run(session())

    def test_telnet_and_binary_carry_telnet(self):
        for protocol in ("telnet", "binary"):
            with self.subTest(protocol=protocol):
                async def session():
                    async with websockets.connect(self.url(), subprotocols=[protocol]) as ws:
                        self.assertEqual(ws.subprotocol, protocol)
                        # Text and binary frames alike are telnet input.
                        await ws.send(b"echo one\\ntwo\r\n")
                        stream = b""
                        while not stream.endswith(b"> "):
                            frame = await ws.recv()
                            telnet_data(frame)  # no frame ends inside a command
                            stream += frame
                        return stream
                data, commands = telnet_data(run(session()))
                self.assertEqual(data, b"one\r\ntwo> ")
                # The telnet layer negotiates (DO TTYPE) but never offers
                # MCCP inside WebSocket frames.
                self.assertIn(bytes([IAC, 253, 24]), commands)
                self.assertNotIn(bytes([IAC, 251, 86]), commands)

    def test_peer_close_runs_net_dead_and_server_close_sends_queued_output(self):
        async def session():
            async with websockets.connect(self.url(), subprotocols=["ascii"]) as ws:
                await ws.send("echo peer\n")
                await receive_until(ws, 6)
            async with websockets.connect(self.url(), subprotocols=["ascii"]) as ws:
                await ws.send("echo bye\nquit\n")
                got = b"".join(await receive_until(ws, 5))
                with self.assertRaises(websockets.ConnectionClosedOK):
                    await ws.recv()
                return got
        self.assertEqual(run(session()), b"bye> ")
        out = self.driver.wait_for('input "echo peer"')
        user = out[:out.index(' input "echo peer"')].rsplit("\n", 1)[-1]
        out = self.driver.wait_for(f"{user} net_dead")
        self.assertEqual(out.count(f"{user} net_dead\n"), 1, out)

    def test_x_real_ip_from_a_loopback_peer(self):
        # The refusing port's master logs the address it refuses.
        async def session(header):
            async with websockets.connect(self.url(self.refusing), subprotocols=["ascii"],
                                          extra_headers={"X-Real-IP": header}) as ws:
                with self.assertRaises(websockets.ConnectionClosed):
                    await ws.recv()
        run(session("192.0.2.7"))
        out = self.driver.wait_for("connection from 192.0.2.7")
        self.assertIn("Can not accept connection from 192.0.2.7:0 due to error in connect().\n",
                      out)

        # query_ip_number gives the header's address.
        async def ip():
            async with websockets.connect(self.url(), subprotocols=["ascii"],
                                          extra_headers={"X-Real-IP": "192.0.2.8"}) as ws:
                await ws.send("ip\n")
                await receive_until(ws, 2)
        run(ip())
        self.assertRegex(self.driver.wait_for('ip "192.0.2.8"'), r'/u/\d+ ip "192\.0\.2\.8"\n')

        # An unparsable header leaves a connection without a user, closed at
        # its first message.
        async def bad():
            async with websockets.connect(self.url(), subprotocols=["ascii"],
                                          extra_headers={"X-Real-IP": "not an address"}) as ws:
                await ws.send("echo never\n")
                with self.assertRaises(websockets.ConnectionClosed):
                    await ws.recv()
        run(bad())
        self.assertNotIn('input "echo never"', self.driver.output())

    def test_x_real_ip_from_elsewhere_is_ignored(self):
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.connect(("192.0.2.1", 9))
                own = s.getsockname()[0]
        except OSError:
            own = None
        if not own or own.startswith("127."):
            self.skipTest("no address but loopback")

        async def session():
            async with websockets.connect(f"ws://{own}:{self.refusing}/", subprotocols=["ascii"],
                                          extra_headers={"X-Real-IP": "192.0.2.99"}) as ws:
                with self.assertRaises(websockets.ConnectionClosed):
                    await ws.recv()
        run(session())
        out = self.driver.wait_for(f"Can not accept connection from {own}:")
        self.assertIn(f"Can not accept connection from {own}:", out)
        self.assertNotIn("192.0.2.99", out)

    def curl(self, path, *args):
        r = subprocess.run(["curl", "-s", "--path-as-is", "-w", "\n%{http_code} %{content_type}",
                            *args, f"http://127.0.0.1:{self.port}{path}"],
                           capture_output=True, timeout=TIMEOUT)
        body, _, status = r.stdout.decode(errors="replace").rpartition("\n")
        return body, status

    def test_static_files_and_content_types(self):
        cases = [("/", "<p>index</p>\n", "200 text/html"),
                 ("/index.html", "<p>index</p>\n", "200 text/html"),
                 ("/client.css", "p { color: red; }\n", "200 text/css"),
                 ("/client.js", "let x = 1;\n", "200 text/javascript"),
                 ("/sub/page.txt", "page\n", "200 text/plain"),
                 ("/alias.html", "<p>index</p>\n", "200 text/html")]
        for path, body, status in cases:
            with self.subTest(path=path):
                self.assertEqual(self.curl(path), (body, status))

    def test_paths_leading_out_are_refused(self):
        for path in ["/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
                     "/%2E%2E%2Fsecret.txt", "/sub/../../secret.txt", "/out.txt",
                     "/up/secret.txt", "/" + self.secret, "//" + self.secret.lstrip("/"),
                     "/nothing.html"]:
            with self.subTest(path=path):
                body, status = self.curl(path)
                self.assertNotIn("TOPSECRET", body)
                self.assertTrue(status.startswith("4"), status)


    def test_a_fifo_is_not_served_and_the_port_goes_on(self):
        body, status = self.curl("/pipe.html")
        self.assertTrue(status.startswith("4"), status)
        self.assertEqual(self.curl("/index.html"), ("<p>index</p>\n", "200 text/html"))


# A user who can be a living in a room, to hear the shutdown's shout, and who
# can stop the world: telling the browser player (/u/2) something and
# writing to itself first, so that both have output pending at the stop.
SHUTDOWN_PLAYER = """inherit "/user";
int process_input(mixed input) {
  if (input == "enter") {
    enable_commands();
    move_object(load_object("/room"));
    say_log("entered");
    return 1;
  }
  if (input == "stop") {
    tell_object(load_object("/u/2"), "last words\\n");
    write("bye\\n");
    shutdown(3);
  }
  return ::process_input(input);
}
"""
SHOUT = b"Zorvane driver shouts: shutting down immediately.\n"


class WebsocketShutdown(unittest.TestCase):
    """A stop of the world reaches a browser player as it reaches a telnet
    player: pending output and the shout, then a close frame saying the
    server goes away."""

    def setUp(self):
        self.telnet_port, self.ws_port = free_port(), free_port()
        self.driver = Driver(f"external_port_1 : telnet {self.telnet_port}\n"
                             f"external_port_2 : websocket {self.ws_port}\n"
                             "websocket http dir : www\n",
                             extra_files=[("room.c", "void create() {}\n"),
                                          ("u/1.c", SHUTDOWN_PLAYER), ("u/2.c", SHUTDOWN_PLAYER)])
        self.assertTrue(self.driver.started(), self.driver.output())

    def tearDown(self):
        self.driver.stop()

    def stop_with_both_players(self, stop):
        """A telnet player (/u/1) and a browser player (/u/2) enter the room,
        then stop(telnet socket) ends the world; what each received (bytes,
        frames) and the browser's close code."""
        telnet = connect(self.telnet_port)
        self.addCleanup(telnet.close)
        self.driver.wait_for("/u/1 logon")
        telnet.sendall(b"enter\r\n")
        self.driver.wait_for("/u/1 entered")

        async def browser():
            async with websockets.connect(f"ws://127.0.0.1:{self.ws_port}/",
                                          subprotocols=["ascii"]) as ws:
                await ws.send("enter\n")
                self.driver.wait_for("/u/2 entered")
                await receive_until(ws, 2)  # the prompt
                stop(telnet)
                frames = []
                try:
                    while True:
                        frames.append(await ws.recv())
                except websockets.ConnectionClosed:
                    pass
                return b"".join(frames), ws.close_code
        received, code = run(browser())
        return read_until_closed(telnet), received, code

    def test_sigterm(self):
        telnet, browser, code = self.stop_with_both_players(
            lambda _: self.driver.proc.send_signal(signal.SIGTERM))
        self.assertEqual(self.driver.proc.wait(TIMEOUT), 0)
        self.assertTrue(telnet.endswith(b"> " + SHOUT.replace(b"\n", b"\r\n")), telnet)
        self.assertEqual(browser, SHOUT)
        self.assertEqual(code, 1001)

    def test_shutdown_efun(self):
        telnet, browser, code = self.stop_with_both_players(lambda s: s.sendall(b"stop\r\n"))
        self.assertEqual(self.driver.proc.wait(TIMEOUT), 3)
        # The one who stops the world hears no shout, only its own output.
        self.assertTrue(telnet.endswith(b"> bye\r\n"), telnet)
        self.assertNotIn(SHOUT[:20], telnet)
        self.assertEqual(browser, b"last words\n" + SHOUT)
        self.assertEqual(code, 1001)


class WebsocketTls(unittest.TestCase):
    def test_wss_and_https(self):
        scratch = tempfile.mkdtemp(prefix="ws_tls.")
        try:
            key, cert = os.path.join(scratch, "key.pem"), os.path.join(scratch, "cert.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                            "/CN=localhost", "-days", "2", "-keyout", key, "-out", cert],
                           check=True, capture_output=True, timeout=TIMEOUT)
            files = []
            for name, path in (("cert.pem", cert), ("key.pem", key)):
                with open(path) as f:
                    files.append((name, f.read()))
            port = free_port()
            driver = Driver(f"external_port_1 : websocket {port}\n"
                            "external_port_1_tls : cert=cert.pem key=key.pem\n"
                            "websocket http dir : .\n", extra_files=files + [
                                ("index.html", "<p>tls</p>\n")])
            try:
                self.assertTrue(driver.started(), driver.output())
                self.assertIn(f"Accepting websocket(TLS) connections on 0.0.0.0:{port}.\n",
                              driver.output())
                context = ssl.create_default_context()
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE

                async def session():
                    async with websockets.connect(f"wss://127.0.0.1:{port}/", ssl=context,
                                                  subprotocols=["ascii"]) as ws:
                        await ws.send("echo secure\n")
                        return b"".join(await receive_until(ws, 8))
                self.assertEqual(run(session()), b"secure> ")
                r = subprocess.run(["curl", "-sk", f"https://127.0.0.1:{port}/"],
                                   capture_output=True, timeout=TIMEOUT)
                self.assertEqual(r.stdout, b"<p>tls</p>\n")
                # Plain HTTP on the TLS port is sent to the https address.
                r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w",
                                    "%{http_code} %{redirect_url}", f"http://127.0.0.1:{port}/"],
                                   capture_output=True, timeout=TIMEOUT)
                self.assertEqual(r.stdout.decode(), f"301 https://127.0.0.1:{port}/")

                # A stop closes a TLS connection as cleanly as a plain one.
                async def stopped():
                    async with websockets.connect(f"wss://127.0.0.1:{port}/", ssl=context,
                                                  subprotocols=["ascii"]) as ws:
                        await ws.send("echo here\n")
                        await receive_until(ws, 6)
                        driver.proc.send_signal(signal.SIGTERM)
                        with self.assertRaises(websockets.ConnectionClosed):
                            while True:
                                await ws.recv()
                        return ws.close_code
                self.assertEqual(run(stopped()), 1001)
                self.assertEqual(driver.proc.wait(TIMEOUT), 0)
            finally:
                driver.stop()
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def test_websocket_port_needs_its_http_dir(self):
        port = free_port()
        driver = Driver(f"external_port_1 : websocket {port}\n")
        try:
            driver.proc.wait(timeout=TIMEOUT)
            self.assertEqual(driver.proc.returncode, 255)
            self.assertIn("*Error in config file.  Missing line:\n\twebsocket http dir \n",
                          driver.output())
        finally:
            driver.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
