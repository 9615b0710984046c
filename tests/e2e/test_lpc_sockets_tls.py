"""TLS LPC sockets end to end: client sockets against `openssl s_server`
with self-signed certificates (verification on and off, host names), and
a TLS listening socket reached by `openssl s_client` and Python's ssl."""

import os
import select
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from driver_support import free_port
from sock_support import TIMEOUT, Driver

STREAM_TLS = 5
VERIFY, SERVER_NAME, CERT, KEY = 1, 2, 3, 4


def make_cert(directory, name):
    cert, key = os.path.join(directory, name + ".pem"), os.path.join(directory, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-days", "2",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=TIMEOUT)
    return cert, key


class SServer:
    """openssl s_server on a free port; what it receives shows on its output."""

    def __init__(self, cert, key):
        self.port = free_port()
        self.proc = subprocess.Popen(["openssl", "s_server", "-accept", str(self.port), "-cert", cert,
                                      "-key", key, "-naccept", "1"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.out = b""
        self.wait_for(b"ACCEPT")

    def wait_for(self, text):
        deadline = time.monotonic() + TIMEOUT
        while text not in self.out:
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None and not select.select([self.proc.stdout], [], [], 0)[0]:
                raise AssertionError(f"s_server never showed {text!r}: {self.out!r}")
            if select.select([self.proc.stdout], [], [], left)[0]:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk and self.proc.poll() is not None:
                    continue
                self.out += chunk
        return self.out

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            f.close()


class TlsSockets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.mkdtemp(prefix="sock_tls.")
        cls.trusted = make_cert(cls.certs, "trusted")
        cls.untrusted = make_cert(cls.certs, "untrusted")
        files = []
        for path in cls.trusted:
            with open(path, "rb") as f:
                files.append((os.path.basename(path), f.read()))
        # The driver trusts the first certificate as if it were a CA's.
        cls.driver = Driver(extra_files=files, env={"SSL_CERT_FILE": cls.trusted[0]})

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        shutil.rmtree(cls.certs, ignore_errors=True)

    def setUp(self):
        self.ctl = self.driver.control()
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        self.ctl.close()

    def connect_to(self, cert_key, verify=None, name=None):
        server = SServer(*cert_key)
        self.servers.append(server)
        fd = self.ctl.call("create", STREAM_TLS)
        if verify is not None:
            self.ctl.call("set_option", fd, VERIFY, verify)
        if name is not None:
            self.ctl.call("set_option", fd, SERVER_NAME, name)
        self.assertEqual(1, self.ctl.call("connect", fd, f"127.0.0.1 {server.port}"))
        self.assertEqual(0, self.ctl.call("get_option", fd, SERVER_NAME))
        return server, fd

    def wait_closed(self, fd):
        deadline = time.monotonic() + TIMEOUT
        while self.ctl.call("status", fd)[1] != "CLOSED":
            self.assertLess(time.monotonic(), deadline, "the socket stayed open")
            time.sleep(0.05)

    def test_client_handshakes(self):
        for name, cert_key, verify, server_name in (
                ("trusted chain", self.trusted, None, None),
                ("trusted, matching name", self.trusted, None, "localhost"),
                ("untrusted, verification off", self.untrusted, 0, None),
                ("untrusted, verification off, other name", self.untrusted, 0, "elsewhere.test")):
            with self.subTest(name):
                server, fd = self.connect_to(cert_key, verify, server_name)
                self.assertEqual(["write", fd], self.ctl.wait_kind("write", fd))
                self.assertEqual("DATA_XFER", self.ctl.call("status", fd)[1])
                self.assertEqual(1, self.ctl.call("write", fd, "hello over tls\n"))
                server.wait_for(b"hello over tls\n")
                server.send(b"reply\n")
                self.assertEqual("reply\n", self.ctl.read_text(fd, "reply\n"))
                self.assertEqual(1, self.ctl.call("close", fd))

    def test_failed_verification_frees_socket_silently(self):
        for name, cert_key, server_name in (("untrusted", self.untrusted, None),
                                            ("wrong host name", self.trusted, "elsewhere.test")):
            with self.subTest(name):
                server, fd = self.connect_to(cert_key, None, server_name)
                self.wait_closed(fd)
                self.ctl.settle()
                self.assertFalse([e for e in self.ctl.events if e[1] == fd])

    def listen_tls(self, with_cert=True):
        fd = self.ctl.call("create", STREAM_TLS)
        if with_cert:
            self.ctl.call("set_option", fd, CERT, "trusted.pem")
            self.ctl.call("set_option", fd, KEY, "trusted.key")
        self.assertEqual(1, self.ctl.call("bind", fd, 0, "127.0.0.1 0"))
        self.assertEqual(1, self.ctl.call("listen", fd))
        # Certificate and key are consumed by the listen.
        self.assertEqual([0, 0], [self.ctl.call("get_option", fd, o) for o in (CERT, KEY)])
        self.ctl.call("auto_accept", 1)
        return fd, int(self.ctl.call("address", fd, 1).split()[1])

    def test_listening_socket(self):
        listener, port = self.listen_tls()
        r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-quiet",
                            "-no_ign_eof"], input=b"from s_client\n", capture_output=True,
                           timeout=TIMEOUT)
        accepted = self.ctl.wait_kind("accepted", listener)[2]
        self.assertEqual("from s_client\n", self.ctl.read_text(accepted, "from s_client\n"))
        self.assertEqual(["close", accepted], self.ctl.wait_kind("close", accepted), r.stdout)
        # Python's ssl: the write-ready callback after the handshake, then an
        # echo both ways.
        self.ctl.call("echo", 1)
        context = ssl.create_default_context(cafile=self.trusted[0])
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                accepted = self.ctl.wait_kind("accepted", listener)[2]
                self.assertEqual(["write", accepted], self.ctl.wait_kind("write", accepted))
                self.assertEqual("TLS", self.ctl.call("status", accepted)[2][-3:])
                tls.sendall(b"ping")
                got = b""
                while len(got) < 4:
                    got += tls.recv(4 - len(got))
                self.assertEqual(b"ping", got)
        self.ctl.call("echo", 0)

    def test_text_keeps_a_character_split_between_records_whole(self):
        listener, port = self.listen_tls()
        context = ssl.create_default_context(cafile=self.trusted[0])
        for pieces, want in (((b"ab\xe2\x82", b"\xac cd"), ["ab", "\u20ac cd"]),
                             ((b"a\xe2\x82",), ["a", "\ufffd"])):
            with self.subTest(pieces=pieces):
                raw = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
                with context.wrap_socket(raw, server_hostname="localhost") as tls:
                    accepted = self.ctl.wait_kind("accepted", listener)[2]
                    self.assertEqual(["write", accepted], self.ctl.wait_kind("write", accepted))
                    self.assertEqual(want, self.ctl.reads_of_pieces(tls, accepted, pieces))

    def test_listening_without_certificate_refuses(self):
        listener, port = self.listen_tls(with_cert=False)
        self.ctl.call("auto_accept", 1)
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as raw:
            self.assertEqual(["accepted", listener, -19], self.ctl.wait_kind("accepted", listener))
            self.assertEqual(b"", raw.recv(10))


if __name__ == "__main__":
    unittest.main()
