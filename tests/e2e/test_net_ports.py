"""Connections end to end: a driver with an ascii, a binary, a MUD and a
telnet port, and real clients on 127.0.0.1.  The test mudlib (net_lib) logs
everything its user objects receive, so the driver's output shows the exact
values each port kind delivered."""

import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import unittest

from driver_support import (TELNET_GREETING, OrderedOutput, ScratchDriver, base_config, free_port,
                            recv_exactly, wait_peer_queue)

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 30


class Driver(ScratchDriver):
    """A driver on a copy of net_lib with the given port lines."""

    def __init__(self, ports, extra_files=(), open_files=None, prepare=None):
        super().__init__("net_lib", base_config("Net Test") + ports, extra_files,
                         open_files=open_files, prepare=prepare)


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    return s


def read_until_closed(s):
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk


class PortKinds(OrderedOutput, unittest.TestCase):
    def setUp(self):
        self.ports = {kind: free_port() for kind in ("ascii", "binary", "MUD", "telnet")}
        lines = "".join(f"external_port_{i + 1} : {kind} {port}\n"
                        for i, (kind, port) in enumerate(self.ports.items()))
        self.refusing = free_port(60001, 65000)
        lines += f"external_port_5 : ascii {self.refusing}\n"
        self.driver = Driver(lines)
        self.assertTrue(self.driver.started(), self.driver.output())
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.driver.stop()

    def client(self, kind):
        s = connect(self.ports[kind])
        self.clients.append(s)
        return s

    def test_ports_are_announced_in_slot_order(self):
        out = self.driver.output()
        at = 0
        for kind, word in (("ascii", "ascii"), ("binary", "binary"), ("MUD", "mud"),
                           ("telnet", "telnet")):
            line = f"Accepting {word} connections on 0.0.0.0:{self.ports[kind]}.\n"
            found = out.find(line, at)
            self.assertNotEqual(found, -1, line + out)
            at = found

    def test_ascii_lines(self):
        s = self.client("ascii")
        self.driver.wait_for("/u/1 logon")
        # CR LF and LF both end a line; a line without LF waits for it;
        # a CR inside a line stays.
        s.sendall(b"a\r\nb")
        out = self.driver.wait_for('/u/1 input "a"\n')
        self.assertNotIn('input "b"', out)
        s.sendall(b"c\nx\ry\n\n")
        out = self.driver.wait_for('/u/1 input ""\n')
        self.assertIn('/u/1 input "a"\n/u/1 input "bc"\n/u/1 input "x\ry"\n/u/1 input ""\n', out)

    def test_ascii_lines_that_are_not_utf8_arrive_with_replacements(self):
        # No character set applies to ascii lines, set or not: each bad byte
        # becomes U+FFFD, and nothing is lost.
        s = self.client("ascii")
        self.driver.wait_for("/u/1 logon")
        s.sendall(b"d\xe9j\xe0\nencoding ISO-8859-1\n")
        self.driver.wait_for('/u/1 set_encoding')
        s.sendall(b"caf\xe9 \xf0\x9f\x98\nnext\n")
        out = self.driver.wait_for('/u/1 input "next"\n')
        # Read as bytes: the text form of the output would show a raw bad
        # byte as U+FFFD too.  Such a string fails in the user's code.
        self.assertNotIn("Invalid UTF-8", out)
        with open(self.driver.out_path, "rb") as f:
            self.assert_in_order(f.read().decode(), ['/u/1 input "d\ufffdj\ufffd"\n',
                                                     '/u/1 input "caf\ufffd \ufffd"\n',
                                                     '/u/1 input "next"\n'])

    def test_an_ascii_line_is_cut_to_the_maximum_string_length_between_characters(self):
        port = free_port()
        counter = ("u/1.c", 'void logon() { debug_message("logon"); }\n'
                   'int process_input(string s) {\n'
                   '  debug_message(sprintf("got %d characters", strlen(s)));\n'
                   '  return 1;\n}\n')
        driver = Driver(f"external_port_1 : ascii {port}\nmaximum string length : 400\n",
                        extra_files=[counter])
        try:
            self.assertTrue(driver.started(), driver.output())
            s = connect(port)
            self.clients.append(s)
            driver.wait_for("logon")
            # 501 bytes; byte 400 is the second of a character.
            s.sendall(b"a" + "\u00e9".encode() * 250 + b"\nnext\n")
            out = driver.wait_for("got 4 characters")
            self.assert_in_order(out, ["got 200 characters\n", "got 4 characters\n"])
        finally:
            driver.stop()

    def test_input_sent_at_once_waits_for_the_logon(self):
        for n, (kind, data, seen) in enumerate((("ascii", b"early\n", '/u/1 input "early"\n'),
                                                ("telnet", b"early\n", '/u/2 input "early"\n'),
                                                ("binary", b"\x01", "/u/3 buffer 01\n")),
                                               start=1):
            s = self.client(kind)
            s.sendall(data)
            out = self.driver.wait_for(seen)
            self.assertIn(f"/u/{n} logon\n" + seen, out)

    def test_binary_buffers(self):
        s = self.client("binary")
        self.driver.wait_for("/u/1 logon")
        s.sendall(b"\x00\xff\r\n")
        out = self.driver.wait_for("/u/1 buffer")
        self.assertIn("/u/1 buffer 00ff0d0a\n", out)

    def test_mud_frames(self):
        s = self.client("MUD")
        self.driver.wait_for("/u/1 logon")
        body = b'({1,"x",(["k":2,]),})'
        frame = struct.pack(">I", len(body)) + body
        # One frame sent in three pieces, each read by the driver before the
        # next goes, then a frame that does not decode.
        s.sendall(frame[:2])
        self.assertTrue(wait_peer_queue(s, lambda n: n == 0, TIMEOUT))
        s.sendall(frame[2:9])
        self.assertTrue(wait_peer_queue(s, lambda n: n == 0, TIMEOUT))
        s.sendall(frame[9:] + struct.pack(">I", 3) + b"({1")
        out = self.driver.wait_for("/u/1 input", 2)
        self.assertIn('/u/1 input ({ /* sizeof() == 3 */\n  1,\n  "x",\n  ([ /* sizeof() == 1 */\n    "k" : 2,\n  ])\n})\n', out)
        self.assertIn("/u/1 input 0\n", out)

    def test_mud_frame_lengths_that_close_the_connection(self):
        for n, length in enumerate((0, 1048572, 0xFFFFFFFF), start=1):
            with self.subTest(length=length):
                s = self.client("MUD")
                self.driver.wait_for(f"/u/{n} logon")
                s.sendall(struct.pack(">I", length) + b"xx")
                self.assertEqual(read_until_closed(s), b"")
                out = self.driver.wait_for(f"/u/{n} net_dead")
                self.assertIn(f"/u/{n} net_dead\n", out)
        # The server goes on serving.
        s = self.client("ascii")
        self.driver.wait_for("/u/4 logon")
        s.sendall(b"still here\n")
        self.assertIn('/u/4 input "still here"', self.driver.wait_for("still here"))

    def test_telnet_lines_run_one_command_each_with_a_prompt(self):
        s = self.client("telnet")
        self.driver.wait_for("/u/1 logon")
        # An option offer is answered and stripped from the text.
        s.sendall(b"look\r\nsay hi\n\xff\xfb\x01x\n")
        out = self.driver.wait_for('/u/1 input "x"')
        self.assertIn('/u/1 input "look"\n/u/1 input "say hi"\n/u/1 input "x"\n', out)
        # The client negotiated: each prompt ends with a go-ahead.
        got = b""
        while got.count(b"> \xff\xf9") < 3:
            got += s.recv(100)
        self.assertEqual(got, TELNET_GREETING + b"\xff\xfd\x01" + b"> \xff\xf9" * 3)

    def test_disconnect_runs_net_dead_once(self):
        s = self.client("ascii")
        self.driver.wait_for("/u/1 logon")
        s.close()
        self.clients.remove(s)
        self.driver.wait_for("/u/1 net_dead")
        s = self.client("ascii")
        out = self.driver.wait_for("/u/2 logon")
        self.assertEqual(out.count("/u/1 net_dead"), 1)

    def test_a_refused_connect_closes_the_connection(self):
        s = connect(self.refusing)
        self.clients.append(s)
        self.assertEqual(read_until_closed(s), b"")
        out = self.driver.wait_for("master net_dead")
        self.assertIn(f"connect on {self.refusing}\n", out)
        self.assertIn("Can not accept connection from 127.0.0.1:", out)
        self.assertIn("due to error in connect().\n", out)
        self.assertIn("master net_dead\n", out)

    def test_snoop_and_exec_between_two_users(self):
        target = self.client("telnet")
        self.driver.wait_for("/u/1 logon")
        snooper = self.client("ascii")
        self.driver.wait_for("/u/2 logon")
        snooper.sendall(b"snoop /u/1\nquery\n")
        out = self.driver.wait_for("/u/2 query_snoop")
        self.assertIn("/u/2 snoop gives /u/1\n", out)
        self.assertIn("/u/2 query_snoop 0 query_snooping /u/1\n", out)
        # The snooper sees the target's typing and the target's output.
        target.sendall(b"typed\n")
        out = self.driver.wait_for('/u/2 snooped "> "')
        self.assertIn('/u/2 snooped "typed\n"\n/u/1 input "typed"\n/u/2 snooped "> "\n', out)
        # The target may not snoop its snooper back.
        target.sendall(b"snoop /u/2\n")
        self.assertIn("/u/1 snoop gives 0\n", self.driver.wait_for("/u/1 snoop gives"))
        # exec moves the connection: the next line reaches the new object.
        snooper.sendall(b"exec /u/5\nafter\n")
        out = self.driver.wait_for('/u/5 input "after"')
        self.assertIn("/u/2 exec gives 1\n/u/5 input \"after\"\n", out)
        snooper.sendall(b"exec /u/1\n")
        out = self.driver.wait_for("/u/5 input \"exec /u/1\"")
        self.assertIn("Bad argument 1 to exec()", self.driver.wait_for("Bad argument 1 to exec()"))
        snooper.sendall(b"unsnoop\nquery\n")
        out = self.driver.wait_for("/u/5 query_snoop")
        self.assertIn("/u/5 unsnoop gives /u/5\n", out)
        self.assertIn("/u/5 query_snoop 0 query_snooping 0\n", out)

    def test_output_bytes_of_each_port_kind(self):
        ascii_client = self.client("ascii")
        telnet_client = self.client("telnet")
        binary_client = self.client("binary")
        self.driver.wait_for("/u/3 logon")
        # Text goes out unchanged on an ascii port; a telnet port sends LF as
        # CR LF and CR as CR NUL; a binary port echoes its bytes raw.
        ascii_client.sendall(b"echo a\\nb\\rc\\n\n")
        self.assertEqual(recv_exactly(ascii_client, 6), b"a\nb\rc\n")
        telnet_client.sendall(b"echo a\\nb\\rc\\n\n")
        self.assertEqual(recv_exactly(telnet_client, len(TELNET_GREETING) + 11),
                         TELNET_GREETING + b"a\r\nb\r\0c\r\n> ")
        binary_client.sendall(b"\xff\x00\n")
        self.assertEqual(recv_exactly(binary_client, 3), b"\xff\x00\n")

    def test_a_client_that_leaves_in_the_middle_of_output(self):
        s = self.client("ascii")
        self.driver.wait_for("/u/1 logon")
        s.sendall(b"big 3000000\n")
        s.recv(1000)
        s.close()
        self.clients.remove(s)
        self.driver.wait_for("/u/1 net_dead")
        s = self.client("ascii")
        self.driver.wait_for("/u/2 logon")
        s.sendall(b"echo fine\\n\n")
        self.assertEqual(recv_exactly(s, 5), b"fine\n")
        self.assertEqual(self.driver.output().count("/u/1 net_dead"), 1)

    def test_a_client_that_stops_reading_is_disconnected(self):
        s = self.client("ascii")
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.driver.wait_for("/u/1 logon")
        s.sendall(b"big 30000000\n")
        out = self.driver.wait_for("/u/1 net_dead")
        self.assertIn("Output to 127.0.0.1:", out)
        self.assertIn("exceeds 8388608 bytes; closing the connection.\n", out)
        self.assertIn("/u/1 net_dead\n", out)

    def test_resolve_and_encodings(self):
        s = self.client("ascii")
        self.driver.wait_for("/u/1 logon")
        s.sendall(b"resolve localhost\nresolve ::1\n")
        out = self.driver.wait_for("/u/1 resolved", 2)
        self.assertIn("/u/1 resolve key 0\n/u/1 input \"resolve ::1\"\n/u/1 resolve key 1\n", out)
        self.assertIn('/u/1 resolved "localhost" "127.0.0.1" 0\n', out)
        self.assertIn("/u/1 resolved 0 0 1\n", out)
        s.sendall("encoding latin1\necho \u00e9\\n\nencoding UTF8\necho \u00e9\\n\n"
                  "encoding no-such-set\n".encode())
        self.assertEqual(recv_exactly(s, 4), b"\xe9\n\xc3\xa9")
        out = self.driver.wait_for("/u/1 set_encoding", 3)
        self.assertIn('/u/1 set_encoding "ISO-8859-1" query_encoding "ISO-8859-1"\n', out)
        self.assertIn('/u/1 set_encoding "utf-8" query_encoding "utf-8"\n', out)
        self.assertIn("/u/1 set_encoding \"*Fail to set encoding to 'no-such-set', error: ", out)


class ShutdownRelease(unittest.TestCase):
    """A connection closed in the same turn as the shutdown is released like
    every other (the sanitizer build reports a leak at exit otherwise)."""

    def test_a_user_destructed_right_before_the_shutdown(self):
        port = free_port()
        stopper = ("u/1.c", 'inherit "/user";\n'
                   'int process_input(mixed input) {\n'
                   '  if (input == "stop") {\n'
                   '    destruct(load_object("/u/2"));\n'
                   '    shutdown(4);\n'
                   '  }\n'
                   '  return ::process_input(input);\n}\n')
        driver = Driver(f"external_port_1 : ascii {port}\n", extra_files=[stopper])
        try:
            self.assertTrue(driver.started(), driver.output())
            first, second = connect(port), connect(port)
            driver.wait_for("/u/2 logon")
            second.sendall(b"hello\n")  # its record holds input now
            driver.wait_for('/u/2 input "hello"')
            first.sendall(b"stop\n")
            self.assertEqual(driver.proc.wait(TIMEOUT), 4, driver.output())
            self.assertNotIn("LeakSanitizer", driver.output())
            first.close()
            second.close()
        finally:
            driver.stop()


class TinyOpenFileLimit(unittest.TestCase):
    """An open-file limit that leaves the reserve no room for a player is
    said at start, with the least limit that lets one in: under that limit
    and one below it the start names the same figure and refuses a player;
    at the figure the start says nothing and a player gets in."""

    WARNING = re.compile(r"Open file limit (\d+) leaves no descriptor for players, so every "
                         r"connection will be refused; an open file limit of at least (\d+) "
                         r"lets them in\.\n")

    def start(self, limit):
        port = free_port()
        driver = Driver(f"external_port_1 : telnet {port}\n", open_files=limit)
        self.addCleanup(driver.stop)
        self.assertTrue(driver.started(), driver.output())
        return driver, port

    def refused(self, limit):
        """The least limit the start under limit names, after checking that a
        client is let go without a logon."""
        driver, port = self.start(limit)
        out = driver.wait_for("lets them in.\n")
        said = self.WARNING.findall(out)
        self.assertEqual(len(said), 1, out)
        self.assertEqual(int(said[0][0]), limit)
        client = connect(port)
        self.addCleanup(client.close)
        self.assertEqual(read_until_closed(client), b"")
        out = driver.wait_for("refusing connections")
        self.assertIn("new_conn_handler: too few file descriptors left; refusing connections.\n",
                      out)
        self.assertNotIn("logon", out)
        driver.stop()
        return int(said[0][1])

    def test_the_start_names_the_least_limit_that_lets_a_player_in(self):
        least = self.refused(20)
        self.assertGreater(least, 20)
        self.assertEqual(self.refused(least - 1), least)
        driver, port = self.start(least)
        client = connect(port)
        self.addCleanup(client.close)
        self.assertEqual(recv_exactly(client, len(TELNET_GREETING)), TELNET_GREETING)
        out = driver.wait_for("/u/1 logon")
        self.assertIn("/u/1 logon", out)
        self.assertNotIn("leaves no descriptor", out)
        self.assertNotIn("refusing connections", out)


class OpenFileLimit(unittest.TestCase):
    """Connections never take the last file descriptors: with 256 of them,
    400 clients that come and go leave a logged-on user served and the
    master able to load the user objects of later ones."""

    def setUp(self):
        self.port = free_port()
        files = [(f"u/{n}.c", 'inherit "/user";\n') for n in range(9, 1000)]
        files.append(("master.c", open(os.path.join(HERE, "net_lib", "master.c")).read()))
        self.driver = Driver(f"external_port_1 : telnet {self.port}\n", files, open_files=256)
        self.assertTrue(self.driver.started(), self.driver.output())

    def tearDown(self):
        self.driver.stop()

    def test_many_clients_at_the_limit_come_and_go(self):
        first = connect(self.port)
        self.assertEqual(recv_exactly(first, len(TELNET_GREETING)), TELNET_GREETING)
        self.driver.wait_for("/u/1 logon")
        crowd = []
        try:
            for _ in range(400):
                crowd.append(connect(self.port))
            out = self.driver.wait_for("refusing connections")
            self.assertIn("new_conn_handler: too few file descriptors left; refusing connections.\n",
                          out)
        finally:
            for s in crowd:
                s.close()
        self.driver.wait_for("net_dead", 10)
        first.sendall(b"echo still here\\n\n")
        self.assertEqual(recv_exactly(first, 14), b"still here\r\n> ")
        # The master still loads user objects for new clients.
        last = connect(self.port)
        last.sendall(b"ip\n")
        out = self.driver.wait_for('ip "127.0.0.1"')
        self.assertIn('ip "127.0.0.1"', out)
        self.assertIsNone(self.driver.proc.poll())
        for fault in ("runtime error", "AddressSanitizer", "Can not accept connection"):
            self.assertNotIn(fault, out)
        first.close()
        last.close()


class Commands(unittest.TestCase):
    """A line typed on a telnet port goes through process_input to the command
    parser: an action added with add_action takes it; otherwise the user gets
    its notify_fail message, or the default fail message."""

    USER = """inherit "/user";
void logon() {
  ::logon();
  enable_commands();
  add_action("wave", "wave");
}
int wave(string arg) {
  write("You wave " + (arg || "") + ".\\n");
  return 1;
}
int process_input(string line) {
  if (line == "hint") notify_fail("Try waving.\\n");
  return 0;
}
"""

    def test_typed_lines_reach_actions_or_fail_messages(self):
        port = free_port()
        driver = Driver(f"external_port_1 : telnet {port}\n", [("u/1.c", self.USER)])
        try:
            self.assertTrue(driver.started(), driver.output())
            s = connect(port)
            try:
                driver.wait_for("/u/1 logon")
                s.sendall(b"wave hello\r\ndance\r\nhint\r\n")
                # The telnet transport ends lines with CR LF.
                want = TELNET_GREETING + b"You wave hello.\r\n> What?\r\n> Try waving.\r\n> "
                got = b""
                while len(got) < len(want):
                    chunk = s.recv(100)
                    if not chunk:
                        break
                    got += chunk
                self.assertEqual(got, want)
            finally:
                s.close()
        finally:
            driver.stop()

class Tls(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="net_tls.")
        self.key = os.path.join(self.scratch, "key.pem")
        self.cert = os.path.join(self.scratch, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=localhost", "-days", "2", "-keyout", self.key, "-out", self.cert],
                       check=True, capture_output=True, timeout=TIMEOUT)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def s_client(self, port, *args, data=b""):
        return subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-quiet",
                               "-no_ign_eof",
                               *args], input=data, capture_output=True, timeout=TIMEOUT)

    def s_client_until(self, port, data, driver, text, count=1):
        """Sends data over a TLS connection and closes it only once the
        driver's output holds text count times; that output.  A client that
        closes at once can be gone before its logon runs, and the driver
        drops a connection whose peer left before the logon."""
        client = subprocess.Popen(["openssl", "s_client", "-connect", f"127.0.0.1:{port}",
                                   "-quiet", "-no_ign_eof"], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            client.stdin.write(data)
            client.stdin.flush()
            out = driver.wait_for(text, count)
        finally:
            client.stdin.close()
            client.wait(timeout=TIMEOUT)
        return out

    def test_tls_port_through_openssl(self):
        port = free_port()
        with open(self.cert) as f:
            cert_text = f.read()
        with open(self.key) as f:
            key_text = f.read()
        plain = free_port()
        driver = Driver(f"external_port_1 : ascii {port}\n"
                        "external_port_1_tls : cert=cert.pem key=key.pem\n"
                        f"external_port_2 : ascii {plain}\n",
                        extra_files=(("cert.pem", cert_text), ("key.pem", key_text)))
        try:
            self.assertTrue(driver.started(), driver.output())
            out = driver.output()
            self.assertIn(f"Processing TLS config for port {port}...\n", out)
            self.assertIn(f"Accepting ascii(TLS) connections on 0.0.0.0:{port}.\n", out)
            out = self.s_client_until(port, b"over tls\nreload 1\nreload 0\nreload 2\n", driver,
                                      "/u/1 reload gives", 3)
            self.assertIn('/u/1 input "over tls"\n', out)
            # The context of a TLS port is built again from its files.
            self.assertIn(f"Reloading TLS config for port {port}.\n/u/1 reload gives 0\n", out)
            self.assertIn('/u/1 reload gives "*Invalid port index: 0\n"\n', out)
            self.assertIn('/u/1 reload gives "*Port 2 is not TLS enabled\n"\n', out)
            # Connections after the reload use the new context.
            self.assertIn('/u/2 input "after reload"\n',
                          self.s_client_until(port, b"after reload\n", driver, "after reload"))
            # Nothing older than TLS 1.2 is accepted.
            r = self.s_client(port, "-tls1_1")
            self.assertNotEqual(r.returncode, 0)
            self.assertNotIn(b"Protocol  : TLSv1.1", r.stdout)
            # A FIFO put at the certificate's name fails the reload at once;
            # the port goes on with the context it has.
            os.remove(driver.path("cert.pem"))
            os.mkfifo(driver.path("cert.pem"))
            out = self.s_client_until(port, b"reload 1\n", driver, "reload gives", 4)
            mudlib = os.path.realpath(driver.lib)
            self.assertIn(f"cert file {mudlib}/cert.pem is not a regular file.\n", out)
            self.assertIn(f'reload gives "*Failed to reload TLS context for port {port}\n"\n', out)
            self.assertIn('input "still served"\n',
                          self.s_client_until(port, b"still served\n", driver, "still served"))
        finally:
            driver.stop()

    def test_tls_files_that_end_start_up(self):
        # A FIFO would hold the TLS libraries' blocking open for good.
        rows = [("ascii", "cert=nowhere.pem key=key.pem", "cert file missing: {}/nowhere.pem.\n"),
                ("ascii", "cert=fifo.pem key=key.pem",
                 "cert file {}/fifo.pem is not a regular file.\n"),
                ("websocket", "cert=cert.pem key=fifo.pem",
                 "key file {}/fifo.pem is not a regular file.\n")]
        for kind, files, message in rows:
            with self.subTest(kind=kind, files=files):
                driver = Driver(f"external_port_1 : {kind} {free_port()}\n"
                                f"external_port_1_tls : {files}\n"
                                "websocket http dir : .\n",
                                extra_files=[("cert.pem", "x\n"), ("key.pem", "x\n")],
                                prepare=lambda scratch: os.mkfifo(os.path.join(scratch, "lib",
                                                                               "fifo.pem")))
                self.addCleanup(driver.stop)
                try:
                    driver.proc.wait(timeout=TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail("the start waits:\n" + driver.output())
                self.assertEqual(driver.proc.returncode, 1)
                mudlib = os.path.realpath(driver.lib)
                self.assertIn(message.format(mudlib), driver.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
