"""Helpers shared by the end-to-end tests that run the driver."""
import time


def wait_for_main_loop(proc, out_path, timeout):
    """Waits until the driver writing to out_path reports its start-up
    complete (True), ends or timeout seconds pass (False)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        with open(out_path) as f:
            if "Initializations complete.\n" in f.read():
                return True
        time.sleep(0.05)
    return False


class OrderedOutput:
    """Mixin for unittest.TestCase: parts must appear in text in this order."""

    def assert_in_order(self, text, parts):
        at = 0
        for part in parts:
            found = text.find(part, at)
            self.assertNotEqual(found, -1, f"{part!r} missing after offset {at} in:\n{text}")
            at = found + len(part)


def recv_exactly(s, n):
    """n bytes from socket s, or fewer when the peer closes first."""
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def free_port(lo=20000, hi=40000):
    """A TCP port in [lo, hi) that nothing listens on now.  Drawn at random so
    that tests running at once rarely pick the same one."""
    import random
    import socket
    for _ in range(200):
        port = random.randrange(lo, hi)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port found")


# What a telnet port sends a new connection under the default configuration:
# DO TTYPE, DO NAWS, DO NEW-ENVIRON, WILL COMPRESS2, WILL MSSP, WILL CHARSET,
# WILL MSP.
TELNET_GREETING = bytes([255, 253, 24, 255, 253, 31, 255, 253, 39, 255, 251, 86,
                         255, 251, 70, 255, 251, 42, 255, 251, 90])
