"""Helpers shared by the end-to-end tests that run the driver."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

DRIVER = os.environ.get("DRIVER", "driver")
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", ".."))


def catches_signal(pid, sig):
    """Whether process pid has a handler for signal sig (its SigCgt mask in
    /proc)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) >> (sig - 1) & 1)
    except FileNotFoundError:
        pass
    return False


def wait_for_main_loop(proc, out_path, timeout):
    """Waits until the driver writing to out_path reports its start-up
    complete and then handles SIGTERM, as it does from its main loop on
    (True), or ends or timeout seconds pass (False).  A SIGTERM sent between
    the report and the handler would end the process at once."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        with open(out_path) as f:
            if "Initializations complete.\n" in f.read() and \
                    catches_signal(proc.pid, signal.SIGTERM):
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


def peer_receive_queue(sock):
    """The bytes the peer of the connected TCP socket sock (on this host)
    has received and not yet read, from /proc/net/tcp; None while the
    kernel lists no such connection."""
    here, there = sock.getsockname()[1], sock.getpeername()[1]
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.readlines()[1:]:
                fields = row.split()
                local, remote, queues = fields[1], fields[2], fields[4]
                if int(local.rsplit(":", 1)[1], 16) == there and \
                        int(remote.rsplit(":", 1)[1], 16) == here:
                    return int(queues.split(":")[1], 16)
    return None


def wait_peer_queue(sock, test, timeout=30):
    """Waits until test(peer_receive_queue(sock)) holds: the peer has the
    bytes sent to it waiting (test = lambda n: n >= count) or has read them
    (test = lambda n: n == 0).  False when timeout seconds pass first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        queued = peer_receive_queue(sock)
        if queued is not None and test(queued):
            return True
        time.sleep(0.01)
    return False


# Ports handed out by free_port, one file each, shared by every test process
# on the machine: two tests running at once never get the same port, which
# a bind check alone cannot promise (both see it free before either driver
# binds it).  A claim older than CLAIM_SECONDS is taken to be over.
PORT_CLAIMS = os.path.join(tempfile.gettempdir(), "zorvane-test-ports")
CLAIM_SECONDS = 600


def claim_port(port):
    os.makedirs(PORT_CLAIMS, exist_ok=True)
    path = os.path.join(PORT_CLAIMS, str(port))
    try:
        os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        return True
    except FileExistsError:
        try:
            if time.time() - os.path.getmtime(path) < CLAIM_SECONDS:
                return False
            os.utime(path)
            return True
        except FileNotFoundError:
            return False


def free_port(lo=20000, hi=32768):
    """A TCP port in [lo, hi) that nothing uses now and no other test has
    been given lately.  Drawn at random.  The default range ends where the
    kernel's range for the local ports of outgoing connections (32768 and
    up) begins, so a client's connection cannot hold the port by the time
    the driver binds it.  Checked on every address, as the driver binds it."""
    import random
    import socket
    for _ in range(200):
        port = random.randrange(lo, hi)
        with socket.socket() as s:
            try:
                s.bind(("", port))
            except OSError:
                continue
        if claim_port(port):
            return port
    raise RuntimeError("no free port found")


# What a telnet port sends a new connection under the default configuration:
# DO TTYPE, DO NAWS, DO NEW-ENVIRON, WILL COMPRESS2, WILL MSSP, WILL CHARSET,
# WILL MSP.
TELNET_GREETING = bytes([255, 253, 24, 255, 253, 31, 255, 253, 39, 255, 251, 86,
                         255, 251, 70, 255, 251, 42, 255, 251, 90])


class Player:
    """A raw client on an ascii port; a read that gets nothing for timeout
    seconds fails."""

    def __init__(self, port, timeout=60):
        import socket
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.timeout = timeout
        self.text = ""

    def send(self, line):
        self.sock.sendall(line.encode() + b"\n")

    def wait_for(self, text, count=1):
        """Everything received once text has come count times."""
        deadline = time.monotonic() + self.timeout
        while self.text.count(text) < count:
            chunk = None
            if time.monotonic() < deadline:
                try:
                    chunk = self.sock.recv(65536)
                except TimeoutError:
                    pass
            if not chunk:
                raise AssertionError(f"{text!r} x{count} never came; got:\n{self.text}")
            self.text += chunk.decode(errors="replace")
        return self.text

    def close(self):
        self.sock.close()


# A master that answers every apply start-up asks for and lets every read;
# tests add functions to it.
BASE_MASTER = """\
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Creator"; }
string author_file(string file) { return "Author"; }
string domain_file(string file) { return "Domain"; }
int valid_read(string file, mixed who, string func) { return 1; }
"""


def base_config(name):
    """The configuration lines every scratch test world shares."""
    return f"""name : {name}
mudlib directory : lib
log directory : log
include directories : /include
master file : /master
simulated efun file : /simul_efun
debug log file : debug.log
"""


class ScratchDriver:
    """A driver on a scratch copy of the test mudlib lib_dir (a folder beside
    this file) with the configuration text config; extra_files are (name,
    text or bytes) pairs written into the copy first.  Output goes to a
    file; stop() ends the driver and removes the copy.  open_files sets the
    driver's open-file limit; prepare, when given, is called with the
    scratch directory (the copy is its "lib") just before the start.  The
    scratch directory is made in base, the temporary directory by default."""

    TIMEOUT = 30

    def __init__(self, lib_dir, config, extra_files=(), args=(), env=None, open_files=None,
                 prepare=None, base=None):
        self.scratch = tempfile.mkdtemp(prefix=lib_dir + ".", dir=base)
        self.lib = os.path.join(self.scratch, "lib")
        shutil.copytree(os.path.join(HERE, lib_dir), self.lib)
        os.makedirs(os.path.join(self.scratch, "log"))
        for name, data in extra_files:
            with open(self.path(name), "wb" if isinstance(data, bytes) else "w") as f:
                f.write(data)
        with open(os.path.join(self.scratch, "test.cfg"), "w") as f:
            f.write(config)
        if prepare:
            prepare(self.scratch)
        self.out_path = os.path.join(self.scratch, "out.txt")
        self.out = open(self.out_path, "w")
        def limit_open_files():
            import resource
            resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))

        self.proc = subprocess.Popen([DRIVER, *args, "test.cfg"], cwd=self.scratch, stdout=self.out,
                                     stderr=subprocess.STDOUT,
                                     env=dict(os.environ, **env) if env else None,
                                     preexec_fn=limit_open_files if open_files else None)

    def path(self, name):
        return os.path.join(self.lib, name)

    def started(self):
        return wait_for_main_loop(self.proc, self.out_path, self.TIMEOUT)

    def output(self):
        with open(self.out_path, errors="replace", newline="") as f:
            return f.read()

    def wait_for(self, text, count=1):
        """Waits until text appears count times in the output (or the driver
        ends); the output."""
        deadline = time.monotonic() + self.TIMEOUT
        while time.monotonic() < deadline:
            out = self.output()
            if out.count(text) >= count or self.proc.poll() is not None:
                return out
            time.sleep(0.05)
        return self.output()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.out.close()
        shutil.rmtree(self.scratch, ignore_errors=True)


class ScratchWorld:
    """The example world copied into a scratch directory, its own telnet
    (4000) and websocket (4080) ports replaced by free ones (a shared machine
    may have them taken), and started; stop() ends it and removes the copy.
    prepare, when given, is called with the copy's directory before the start."""

    def __init__(self, prefix="example_world.", prepare=None):
        self._scratch = tempfile.TemporaryDirectory(prefix=prefix)
        self.scratch = self._scratch.name
        self.world = os.path.join(self.scratch, "world")
        shutil.copytree(os.path.join(SOURCE_DIR, "examples", "world"), self.world)
        self._config = os.path.join(self.world, "config.cfg")
        with open(self._config) as f:
            self._config_text = f.read()
        for port in ("telnet 4000", "websocket 4080"):
            if port not in self._config_text:
                raise RuntimeError(f"the example world's configuration has no '{port}'")
        if prepare:
            prepare(self.world)
        self.out_path = os.path.join(self.scratch, "out.txt")
        self._start()

    def _start(self):
        self.telnet_port, self.ws_port = free_port(), free_port()
        with open(self._config, "w") as f:
            f.write(self._config_text.replace("telnet 4000", f"telnet {self.telnet_port}")
                    .replace("websocket 4080", f"websocket {self.ws_port}"))
        with open(self.out_path, "w") as out:
            self.proc = subprocess.Popen([DRIVER, "config.cfg"], cwd=self.world, stdout=out,
                                         stderr=subprocess.STDOUT)

    def started(self, timeout=60):
        """Waits for the main loop.  A port that another program took between
        its choice and the bind (tests running at once) is chosen again and
        the world started again: read the ports after this call."""
        deadline = time.monotonic() + timeout
        for _ in range(5):
            if wait_for_main_loop(self.proc, self.out_path, max(0, deadline - time.monotonic())):
                return True
            if self.proc.poll() is None or \
                    "init_user_conn: bind error: Address already in use." not in self.output():
                return False
            self._start()
        return False

    def output(self):
        with open(self.out_path) as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self._scratch.cleanup()
