"""LPC sockets end to end: the driver's control object (sock_lib/ctl.c)
opens sockets on 127.0.0.1 and Python plays the peers, checking the exact
bytes of each mode, the callbacks and their order, datagrams, pending output
and closing."""

import os
import select
import signal
import socket
import struct
import time
import unittest

from driver_support import recv_exactly
from sock_support import HERE, TIMEOUT, Buf, Driver

MUD, STREAM, DATAGRAM, STREAM_BINARY, DATAGRAM_BINARY = range(5)


def frame(body):
    return struct.pack(">I", len(body)) + body


class LpcSockets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = Driver()

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()

    def setUp(self):
        self.ctl = self.driver.control()
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.close()
        self.ctl.close()

    def listen(self, mode):
        """An LPC listening socket that accepts at once; its port."""
        fd = self.ctl.call("create", mode)
        self.assertGreaterEqual(fd, 0)
        self.assertEqual(1, self.ctl.call("bind", fd, 0, "127.0.0.1 0"))
        self.assertEqual(1, self.ctl.call("listen", fd))
        self.ctl.call("auto_accept", 1)
        return fd, int(self.ctl.call("address", fd, 1).split()[1])

    def peer_to(self, port):
        s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.peers.append(s)
        return s

    def accept_peer(self, mode):
        """A Python peer connected to a new LPC listening socket: (peer, fd
        of the accepted LPC socket)."""
        listener, port = self.listen(mode)
        peer = self.peer_to(port)
        self.assertEqual(["listen", listener], self.ctl.wait_kind("listen", listener))
        accepted = self.ctl.wait_kind("accepted", listener)[2]
        self.assertGreaterEqual(accepted, 0)
        return peer, accepted

    def test_stream_reads_text_up_to_nul_and_binary_whole(self):
        for mode, sent, want in ((STREAM, b"abc\0def", "abc"),
                                 (STREAM, b"a\xffb", "a\ufffdb"),
                                 (STREAM_BINARY, b"abc\0def", Buf(b"abc\0def"))):
            with self.subTest(mode=mode, sent=sent):
                peer, fd = self.accept_peer(mode)
                peer.sendall(sent)
                event = self.ctl.wait_kind("read", fd)
                self.assertEqual(want, event[2])
                self.assertIs(type(want), type(event[2]))

    def test_text_stream_keeps_a_character_split_between_receives_whole(self):
        euro, smile = "\u20ac", "\U0001f600"
        for pieces, want in (
                ((b"ab\xe2\x82\xac", b"cd"), ["ab" + euro, "cd"]),
                ((b"ab\xe2\x82", b"\xac cd"), ["ab", euro + " cd"]),
                ((b"ab", b"\xe2\x82\xaccd"), ["ab", euro + "cd"]),
                ((b"x\xc3", b"\xa9y"), ["x", "\u00e9y"]),
                ((b"p\xf0", b"\x9f\x98\x80q"), ["p", smile + "q"]),
                ((b"p\xf0\x9f", b"\x98\x80q"), ["p", smile + "q"]),
                ((b"p\xf0\x9f\x98", b"\x80q"), ["p", smile + "q"]),
                # Receives that hold only the start of a character call nothing.
                ((b"\xf0\x9f", b"\x98", b"\x80!"), [smile + "!"]),
                ((b"a\xff\xe2\x82", b"\xac"), ["a\ufffd", euro]),
                # Bytes that do not complete it, or the end of the stream.
                ((b"a\xe2\x82", b"b"), ["a", "\ufffdb"]),
                ((b"a\xe2\x82",), ["a", "\ufffd"]),
                ((b"\xf0\x9f\x98",), ["\ufffd"]),
                # Nothing after a NUL is text, nor held.
                ((b"a\0\xe2\x82", b"\xacb"), ["a", "\ufffdb"])):
            with self.subTest(pieces=pieces):
                peer, fd = self.accept_peer(STREAM)
                self.assertEqual(want, self.ctl.reads_of_pieces(peer, fd, pieces))
        # A binary stream holds nothing back.
        peer, fd = self.accept_peer(STREAM_BINARY)
        self.assertEqual([Buf(b"a\xe2\x82"), Buf(b"\xac")],
                         self.ctl.reads_of_pieces(peer, fd, (b"a\xe2\x82", b"\xac")))

    def test_stream_writes_exact_bytes(self):
        peer, fd = self.accept_peer(STREAM)
        for message, want in (("h\u00e9llo", "h\u00e9llo".encode()),
                              ([1, 258], bytes.fromhex("0100000002010000")),
                              ([-1, "x"], bytes.fromhex("ffffffff00000000")),
                              (Buf(b"\0\xff"), b"\0\xff")):
            with self.subTest(message=message):
                self.assertEqual(1, self.ctl.call("write", fd, message))
                self.assertEqual(want, recv_exactly(peer, len(want)))
        # Empty messages send nothing.
        for empty in ("", [], Buf(b"")):
            self.assertEqual(1, self.ctl.call("write", fd, empty))
        self.assertEqual(1, self.ctl.call("write", fd, "end"))
        self.assertEqual(b"end", recv_exactly(peer, 3))

    def test_peer_close_calls_close_callback_and_frees_descriptor(self):
        peer, fd = self.accept_peer(STREAM)
        peer.close()
        self.assertEqual(["close", fd], self.ctl.wait_kind("close", fd))
        self.assertEqual("CLOSED", self.ctl.call("status", fd)[1])

    def test_listen_queue_takes_a_burst_while_the_driver_is_busy(self):
        # The kernel completes handshakes into the listen queue while the
        # driver is not accepting; a short queue drops the SYNs beyond it and
        # those connects wait a second or more for retransmission.
        listener, port = self.listen(STREAM)
        burst = 64
        socks = []
        os.kill(self.driver.proc.pid, signal.SIGSTOP)
        try:
            for _ in range(burst):
                s = socket.socket()
                self.peers.append(s)
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", port))
                socks.append(s)
            pending = set(socks)
            deadline = time.monotonic() + TIMEOUT
            while pending and time.monotonic() < deadline:
                _, ready, _ = select.select([], list(pending), [], 0.05)
                for s in ready:
                    self.assertEqual(0, s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR))
                    pending.discard(s)
        finally:
            os.kill(self.driver.proc.pid, signal.SIGCONT)
        self.assertEqual(0, len(pending), "connects not completed while the driver was stopped")
        # A dropped SYN would have been sent again: the queue took every one
        # at the first try (tcpi_total_retrans, at offset 100 of tcp_info).
        for s in socks:
            info = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
            self.assertEqual(0, struct.unpack_from("I", info, 100)[0], "a SYN was sent again")
        accepted = {self.ctl.wait_kind("accepted", listener)[2] for _ in range(burst)}
        self.assertEqual(burst, len(accepted))
        self.assertTrue(all(fd >= 0 for fd in accepted))

    def test_connect_out_write_ready_then_data(self):
        server = socket.socket()
        self.peers.append(server)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        fd = self.ctl.call("create", STREAM)
        self.assertEqual(1, self.ctl.call("connect", fd, f"127.0.0.1 {server.getsockname()[1]}"))
        self.assertEqual(["write", fd], self.ctl.wait_kind("write", fd))
        conn, _ = server.accept()
        self.peers.append(conn)
        conn.settimeout(TIMEOUT)
        self.assertEqual(1, self.ctl.call("write", fd, "ping"))
        self.assertEqual(b"ping", recv_exactly(conn, 4))
        conn.sendall(b"pong")
        self.assertEqual(["read", fd, "pong"], self.ctl.wait_kind("read", fd))
        st = self.ctl.call("status", fd)
        self.assertEqual(["DATA_XFER", "STREAM", f"127.0.0.1.{server.getsockname()[1]}"],
                         [st[1], st[2], st[4]])
        self.assertEqual(1, self.ctl.call("close", fd))
        self.assertEqual(b"", conn.recv(10))
        # Closing by LPC calls no close callback.
        self.ctl.settle()
        self.assertNotIn(["close", fd], self.ctl.events)

    def test_connect_refused(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        fd = self.ctl.call("create", STREAM)
        result = self.ctl.call("connect", fd, f"127.0.0.1 {port}")
        if result == 1:
            # Refused later: the connection fails through the write event.
            self.assertEqual(["close", fd], self.ctl.wait_kind("close", fd))
        else:
            self.assertEqual(-23, result)

    def test_mud_frames_read(self):
        peer, fd = self.accept_peer(MUD)
        peer.sendall(frame(b"12\0"))
        self.assertEqual(["read", fd, 12], self.ctl.wait_kind("read", fd))
        # A frame in one-byte pieces arrives once, whole.
        for byte in frame(b'({"a",(["k":2,]),})\0'):
            peer.sendall(bytes([byte]))
        self.assertEqual(["read", fd, ["a", {"k": 2}]], self.ctl.wait_kind("read", fd))
        # Two frames in one segment are two reads; text that does not parse
        # reads as 0 and the stream goes on.
        peer.sendall(frame(b'"x"\0') + frame(b"({1,\0") + frame(b"7\0"))
        self.assertEqual(["read", fd, "x"], self.ctl.wait_kind("read", fd))
        self.assertEqual(["read", fd, 0], self.ctl.wait_kind("read", fd))
        self.assertEqual(["read", fd, 7], self.ctl.wait_kind("read", fd))

    def test_mud_frame_bad_lengths_close(self):
        for header in (struct.pack(">I", 0), struct.pack(">I", 262145), b"\xff\xff\xff\xff"):
            with self.subTest(header=header):
                peer, fd = self.accept_peer(MUD)
                peer.sendall(header)
                self.assertEqual(["close", fd], self.ctl.wait_kind("close", fd))
                self.assertEqual(b"", recv_exactly(peer, 1))
                self.assertEqual("CLOSED", self.ctl.call("status", fd)[1])

    def test_mud_frames_written(self):
        peer, fd = self.accept_peer(MUD)
        for value, body in ((12, b"12\0"), (["a", 1], b'({"a",1,})\0'), (Buf(b"zz"), b"\0")):
            with self.subTest(value=value):
                self.assertEqual(1, self.ctl.call("write", fd, value))
                self.assertEqual(frame(body), recv_exactly(peer, len(body) + 4))

    def test_datagram_exchange(self):
        fd = self.ctl.call("create", DATAGRAM)
        self.assertEqual(1, self.ctl.call("bind", fd, 0, "127.0.0.1 0"))
        port = int(self.ctl.call("address", fd, 1).split()[1])
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.peers.append(peer)
        peer.settimeout(TIMEOUT)
        peer.bind(("127.0.0.1", 0))
        me = f"127.0.0.1 {peer.getsockname()[1]}"
        for sent, want in ((b"hi", "hi"), (b"\xff\xfe", Buf(b"\xff\xfe")), (b"a\0b", "a"),
                           (b"", "")):
            with self.subTest(sent=sent):
                peer.sendto(sent, ("127.0.0.1", port))
                self.assertEqual(["read", fd, want, me], self.ctl.wait_kind("read", fd))
        self.assertEqual("BOUND", self.ctl.call("status", fd)[1])
        for message, want in (("pong", b"pong"), (Buf(b"\0\1"), b"\0\1"), ("", b"")):
            self.assertEqual(1, self.ctl.call("write", fd, message, me))
            self.assertEqual(want, peer.recvfrom(100)[0])
        binary = self.ctl.call("create", DATAGRAM_BINARY)
        self.assertEqual("DATAGRAM", self.ctl.call("status", binary)[2])
        self.assertEqual(1, self.ctl.call("bind", binary, 0, "127.0.0.1 0"))
        peer.sendto(b"hi", ("127.0.0.1", int(self.ctl.call("address", binary, 1).split()[1])))
        self.assertEqual(["read", binary, Buf(b"hi"), me], self.ctl.wait_kind("read", binary))

    def test_pending_output_blocks_then_calls_back(self):
        peer, fd = self.accept_peer(STREAM_BINARY)
        results = self.ctl.call("fill", fd, 65536)
        # Writes succeed until one is only partly sent (-29); the next is
        # refused while that output waits (-22).
        self.assertEqual([1] * (len(results) - 2) + [-29, -22], results)
        sent = 65536 * (len(results) - 1)
        self.assertEqual(sent, len(recv_exactly(peer, sent)))
        self.assertEqual(["write", fd], self.ctl.wait_kind("write", fd))
        # Closing with output pending: CLOSING until it is out, no callback.
        # In one evaluation: between two calls the loop may already have sent
        # the rest, when the kernel takes it.
        results, closing = self.ctl.call("fill_and_close", fd, 65536)
        self.assertEqual(-22, results[-1])
        self.assertEqual([1, "CLOSING", -6], closing)
        sent = 65536 * (len(results) - 1)
        self.assertEqual(sent, len(recv_exactly(peer, sent + 1)))
        self.assertEqual("CLOSED", self.ctl.call("status", fd)[1])
        self.ctl.settle()
        self.assertFalse([e for e in self.ctl.events if e[1] == fd])

    def test_owner_destructed_inside_its_callbacks(self):
        # The read event's own socket goes while its callback runs.
        for mode, peer_does in ((STREAM, "send"), (MUD, "send"), (STREAM, "close")):
            with self.subTest(mode=mode, peer_does=peer_does):
                server = socket.socket()
                self.peers.append(server)
                server.bind(("127.0.0.1", 0))
                server.listen(1)
                fd = self.ctl.call("victim", f"127.0.0.1 {server.getsockname()[1]}", mode)
                self.assertGreaterEqual(fd, 0)
                conn, _ = server.accept()
                self.peers.append(conn)
                conn.settimeout(TIMEOUT)
                if peer_does == "send":
                    conn.sendall(frame(b"1\0") if mode == MUD else b"x")
                    self.assertEqual(b"", conn.recv(10))
                else:
                    conn.close()
                deadline = time.monotonic() + TIMEOUT
                while self.ctl.call("status", fd)[1] != "CLOSED":
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.05)

    def test_function_pointer_callbacks(self):
        fd = self.ctl.call("create_fp", STREAM)
        server = socket.socket()
        self.peers.append(server)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        self.assertEqual(1, self.ctl.call("connect", fd, f"127.0.0.1 {server.getsockname()[1]}"))
        conn, _ = server.accept()
        self.peers.append(conn)
        conn.sendall(b"fp")
        self.assertEqual(["read", fd, "fp"], self.ctl.wait_kind("read", fd))
        conn.close()
        self.assertEqual(["close", fd], self.ctl.wait_kind("close", fd))

    def test_master_refusal_and_request(self):
        fd = self.ctl.call("create", STREAM)
        self.assertEqual(["create", [-1, self.ctl.call("self"), "N/A", -1]],
                         self.ctl.call("last_request"))
        server = socket.socket()
        self.peers.append(server)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        self.assertEqual(1, self.ctl.call("connect", fd, f"127.0.0.1 {port}"))
        self.ctl.call("refuse", 1)
        try:
            self.assertEqual(-7, self.ctl.call("create", STREAM))
            self.assertEqual(-7, self.ctl.call("close", fd))
            self.assertEqual(["close", [fd, self.ctl.call("self"), "127.0.0.1", port]],
                             self.ctl.call("last_request"))
        finally:
            self.ctl.call("refuse", 0)
        self.assertEqual(1, self.ctl.call("close", fd))


class OwnDriver(unittest.TestCase):
    """Cases that need a driver of their own."""

    def test_master_without_valid_socket_refuses_everything(self):
        with open(os.path.join(HERE, "sock_lib", "master.c")) as f:
            master = f.read().replace("int valid_socket(", "int not_valid_socket(")
        driver = Driver(extra_files=(("master.c", master.encode()),))
        try:
            ctl = driver.control()
            self.assertEqual(-7, ctl.call("create", STREAM))
            self.assertEqual(-7, ctl.call("close", 0))
            self.assertEqual(-7, ctl.call("external", 1, []))
            self.assertEqual(0, ctl.call("table_size"))
            ctl.close()
        finally:
            driver.stop()

    def test_socket_status_lists_the_first_entries_an_array_holds(self):
        driver = Driver("maximum array size : 8\n")
        try:
            ctl = driver.control()
            self.assertEqual(list(range(10)), [ctl.call("create", STREAM) for _ in range(10)])
            self.assertEqual(8, ctl.call("table_size"))
            self.assertEqual("UNBOUND", ctl.call("status", 7)[1])
            ctl.close()
        finally:
            driver.stop()

    def test_shutdown_closes_sockets(self):
        driver = Driver()
        try:
            ctl = driver.control()
            fd = ctl.call("create", STREAM)
            ctl.call("bind", fd, 0, "127.0.0.1 0")
            ctl.call("listen", fd)
            ctl.call("auto_accept", 1)
            port = int(ctl.call("address", fd, 1).split()[1])
            peer = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
            ctl.wait_kind("accepted", fd)
            ctl.sock.sendall(b'({"shutdown",})\n')
            self.assertEqual(0, driver.proc.wait(timeout=TIMEOUT))
            self.assertEqual(b"", recv_exactly(peer, 1))
            peer.close()
            ctl.close()
        finally:
            driver.stop()

    def test_descriptors_lpc_code_holds_leave_room_for_players(self):
        # At 64 descriptors the server keeps the last 16 for itself and LPC
        # code stops 16 further down, so that players still get in.
        notes = "".join(f"note {i}: the ferry leaves at dawn\n" for i in range(120))
        driver = Driver("external_cmd_1 : /bin/cat\n",
                        extra_files=(("fresh.c", b"int x;\n"), ("notes.txt", notes)), open_files=64)
        players = []
        try:
            ctl = driver.control()
            listener = ctl.call("create", STREAM)
            self.assertEqual(1, ctl.call("bind", listener, 0, "127.0.0.1 0"))
            self.assertEqual(1, ctl.call("listen", listener))
            port = int(ctl.call("address", listener, 1).split()[1])
            client = ctl.call("create", STREAM)
            self.assertEqual(1, ctl.call("connect", client, f"127.0.0.1 {port}"))
            ctl.wait_kind("listen", listener)
            # A handle opened while there was room runs no new statement
            # once there is none: the journal it would open is a descriptor.
            early = ctl.call("db_connect", "early.db")
            self.assertIsInstance(early, int)

            fds, refusal = ctl.call("create_until_refused")
            self.assertEqual(-4, refusal)
            self.assertGreater(len(fds), 0)
            self.assertLess(len(fds), 32)
            # Whatever else LPC code could hold is refused at the same point.
            self.assertEqual(-4, ctl.call("external", 1, []))
            self.assertEqual("too few file descriptors left", ctl.call("db_connect", "notes.db"))
            self.assertEqual("too few file descriptors left",
                             ctl.call("db_exec", early, "CREATE TABLE t (x)"))
            ctl.call("async_read", "notes.txt")
            self.assertEqual(["async", "notes.txt", -1], ctl.wait_kind("async"))
            # A refused overwrite leaves the old text.
            ctl.call("async_write", "notes.txt", "overwritten\n")
            self.assertEqual(["async", "notes.txt", -1], ctl.wait_kind("async"))
            # Last: the refused connection ends the client's, which frees its
            # descriptor.
            self.assertEqual(-4, ctl.call("accept", listener))
            # The server still loads objects, and players still log on.
            self.assertEqual("/fresh", ctl.call("load", "/fresh"))
            for _ in range(8):
                players.append(driver.control())
            self.assertEqual(1, players[-1].call("ping"))
            self.assertNotIn("refusing connections", driver.output())

            self.assertEqual(len(fds), ctl.call("close_all", fds))
            fd = ctl.call("external", 1, [])
            self.assertGreaterEqual(fd, 0)
            self.assertEqual(1, ctl.call("write", fd, "still here\n"))
            self.assertEqual("still here\n", ctl.read_text(fd, "still here\n"))
            self.assertEqual(1, ctl.call("close", fd))
            handle = ctl.call("db_connect", "notes.db")
            self.assertIsInstance(handle, int)
            self.assertEqual(1, ctl.call("db_close", handle))
            ctl.call("async_read", "notes.txt")
            self.assertEqual(["async", "notes.txt", notes], ctl.wait_kind("async"))
            self.assertEqual(0, ctl.call("db_exec", early, "CREATE TABLE t (x)"))
            self.assertEqual(1, ctl.call("db_close", early))
            self.assertGreaterEqual(ctl.call("create", STREAM), 0)
            ctl.close()
            self.assertNotIn("AddressSanitizer", driver.output())
        finally:
            for p in players:
                p.close()
            driver.stop()

if __name__ == "__main__":
    unittest.main()
