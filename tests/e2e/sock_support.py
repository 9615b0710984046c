"""Shared by the LPC socket tests: a driver on a copy of sock_lib with one
ascii control port, and a control client that runs operations in the
driver's control object (sock_lib/ctl.c) and collects the events its socket
callbacks report.  Values cross in saved-value text."""

import os
import socket
import time

from driver_support import ScratchDriver, base_config, free_port, wait_for_main_loop, wait_peer_queue

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 20


class Buf(bytes):
    """A buffer value (as opposed to a string)."""


def encode(v):
    if isinstance(v, Buf):
        return '({"B","%s",})' % v.hex()
    if isinstance(v, bool) or isinstance(v, int):
        return str(int(v))
    if isinstance(v, str):
        if "\n" in v:
            return '({"S","%s",})' % v.encode().hex()
        return '"' + v.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(v, (list, tuple)):
        return "({" + "".join(encode(x) + "," for x in v) + "})"
    if v is None:
        return "0"
    raise TypeError(v)


class Incomplete(Exception):
    pass


def decode(text, at=0):
    """One saved value from text at offset at: (value, next offset)."""
    if at >= len(text):
        raise Incomplete()
    c = text[at]
    if c == '"':
        out, at = [], at + 1
        while True:
            if at >= len(text):
                raise Incomplete()
            c = text[at]
            if c == "\\":
                if at + 1 >= len(text):
                    raise Incomplete()
                out.append(text[at + 1])
                at += 2
            elif c == '"':
                return "".join(out), at + 1
            elif c == "\r":
                # Saved text holds a newline as a bare CR (a CR is escaped).
                out.append("\n")
                at += 1
            else:
                out.append(c)
                at += 1
    if text.startswith("({", at) or text.startswith("([", at):
        mapping = text[at + 1] == "["
        close = "])" if mapping else "})"
        at += 2
        items = []
        while True:
            if text.startswith(close, at):
                break
            if at >= len(text):
                raise Incomplete()
            v, at = decode(text, at)
            if mapping:
                if text[at] != ":":
                    raise ValueError(text[at:])
                w, at = decode(text, at + 1)
                v = (v, w)
            if at >= len(text):
                raise Incomplete()
            if text[at] != ",":
                raise ValueError(text[at:])
            at += 1
            items.append(v)
        at += 2
        if mapping:
            return dict(items), at
        if len(items) == 2 and items[0] == "B" and isinstance(items[1], str):
            return Buf(bytes.fromhex(items[1])), at
        if len(items) == 2 and items[0] == "O":
            return ("object", items[1]), at
        return items, at
    end = at
    while end < len(text) and (text[end].isdigit() or text[end] in "-.e+"):
        end += 1
    if end == len(text):
        raise Incomplete()
    word = text[at:end]
    if word == "":
        return 0, at
    return (float(word) if any(ch in word for ch in ".e") else int(word)), end


class Driver(ScratchDriver):
    """A driver on a copy of sock_lib with the control port and extra
    configuration lines; open_files sets its open-file limit."""

    def __init__(self, extra_config="", extra_files=(), env=None, open_files=None):
        self.port = free_port()
        debug = [f"-d{c}" for c in os.environ.get("SOCK_DEBUG", "").split(",") if c]
        super().__init__("sock_lib",
                         base_config("Socket Test") + f"external_port_1 : ascii {self.port}\n" + extra_config,
                         extra_files, debug, env, open_files)
        if not wait_for_main_loop(self.proc, self.out_path, 60):
            out = self.output()
            self.stop()
            raise RuntimeError("driver did not start:\n" + out)

    def control(self):
        return Control(self.port)


class Control:
    """A connection to one control object."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.pending = ""
        self.events = []
        self.results = []
        self.ready = False
        self._read_until(lambda: self.ready)

    def close(self):
        self.sock.close()

    def _read_until(self, done):
        deadline = time.monotonic() + TIMEOUT
        while not done():
            if time.monotonic() > deadline:
                raise TimeoutError(f"waiting; have {self.pending!r}, events {self.events}")
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("control connection closed")
            self.pending += chunk.decode("utf-8", "replace")
            self._take_lines()

    def _take_lines(self):
        if not self.ready:
            if "ready\n" not in self.pending:
                return
            self.pending = self.pending.split("ready\n", 1)[1]
            self.ready = True
        while len(self.pending) >= 2:
            kind = self.pending[0]
            try:
                value, end = decode(self.pending, 2)
            except Incomplete:
                return
            if end >= len(self.pending):
                return
            self.pending = self.pending[end + 1:]
            (self.events if kind == "!" else self.results).append(value)

    def call(self, name, *args):
        """Runs op_<name>(args) in the control object; its result."""
        self.sock.sendall((encode([name, *args]) + "\n").encode())
        self._read_until(lambda: self.results)
        result = self.results.pop(0)
        if isinstance(result, list) and len(result) == 2 and result[0] == "E":
            raise RuntimeError(result[1])
        return result

    def wait_event(self, pred, what="event"):
        """The first collected event matching pred (removed from the list),
        waiting for it as needed."""
        found = []

        def check():
            for i, e in enumerate(self.events):
                if pred(e):
                    found.append(self.events.pop(i))
                    return True
            return False

        try:
            self._read_until(check)
        except TimeoutError as e:
            raise AssertionError(f"no {what}: {e}") from None
        return found[0]

    def wait_kind(self, kind, fd=None):
        return self.wait_event(lambda e: e[0] == kind and (fd is None or e[1] == fd), f"{kind} on {fd}")

    def read_text(self, fd, want):
        """Read events of fd joined until they hold want (whole pieces)."""
        text = ""
        while want not in text:
            text += self.wait_kind("read", fd)[2]
        return text

    def settle(self):
        """Returns once every event caused so far has arrived (a round trip
        through the control object comes after them)."""
        self.call("ping")

    def reads_of_pieces(self, peer, fd, pieces):
        """Sends pieces from peer to the LPC socket fd, each once the driver
        has read the one before (so that each is a receive of its own), then
        closes peer: the data of fd's read events up to its close event."""
        for piece in pieces:
            peer.sendall(piece)
            if not wait_peer_queue(peer, lambda n: n == 0, TIMEOUT):
                raise AssertionError(f"the driver did not read {piece!r}")
        peer.close()
        reads = []
        while True:
            event = self.wait_event(lambda e: e[0] in ("read", "close") and e[1] == fd, f"read on {fd}")
            if event[0] == "close":
                return reads
            reads.append(event[2])
