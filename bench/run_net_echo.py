#!/usr/bin/env python3
"""Line echo over 127.0.0.1: the driver (an ascii port, each line through the
user object's process_input and back with write), the driver running an LPC
socket echo server (bench/net_echo/mudlib/sock_echo.c: socket_accept, the
read callback, socket_write), and a bare libevent echo program
(bench/net_echo/bare_echo.cc), at 1, 100, 1,000 and 10,000 connections.

For each size every connection sends one line per round and every reply is
checked (nothing may be lost).  The figures are the server's CPU time per
round trip (user + system, from /proc), the wall time of the rounds, the
resident memory each idle connection adds, and, with --callgrind, the
instructions per round trip under callgrind (counters zeroed after the
connections are made, dumped after the rounds).  /proc counts CPU time in
clock ticks (10 ms), so rounds go on past the listed minimum until the
server has used at least 50 ticks: one tick is then under 2% of the figure.

Then, for the driver's user port and the LPC socket server, the wall time of
--connects connections opened one after another (each connected before the
next is opened, all held open): a listen queue shorter than the burst makes
connects wait for SYN retransmissions.

    python3 bench/run_net_echo.py --driver build/bin/driver --bare build/bin/net_echo_bare
"""

import argparse
import glob
import os
import random
import re
import resource
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 120
# connections, rounds
SIZES = [(1, 3000), (100, 60), (1000, 10), (10000, 3)]
TARGET = 3.0
# Clock ticks of server CPU time a figure is made of at least.
MIN_TICKS = 50
# Rounds stop at this wall time even below MIN_TICKS (the figure then says so).
MAX_ROUNDS_SECONDS = 120
CONNECTS = 3000



def base_config(name):
    """The configuration every benchmark world on the line-echo mudlib shares;
    the caller adds its ports."""
    return f"""name : {name}
mudlib directory : mudlib
log directory : log
include directories : /include
master file : /master
simulated efun file : /simul_efun
debug log file : debug.log
"""


CONFIG = base_config("Echo Bench") + "external_port_1 : ascii {port}\n"


def free_port():
    for _ in range(200):
        port = random.randrange(20000, 40000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def rss_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def zero_counts(pid):
    """Zeroes the counters of the process running under callgrind."""
    subprocess.run(["callgrind_control", "-z", str(pid)], capture_output=True, timeout=TIMEOUT)


def dump_counts(pid, out):
    """Dumps the counters of the process writing callgrind output to out; the
    instructions counted since they were last zeroed."""
    subprocess.run(["callgrind_control", "-d", str(pid)], capture_output=True, timeout=TIMEOUT)
    total = 0
    for path in glob.glob(out + "*"):
        if path == out:
            continue
        with open(path) as f:
            m = re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M)
        if m:
            total = max(total, int(m.group(1)))
    return total


def stop_server(proc, scratch):
    """Ends the server process and removes its scratch directory."""
    proc.terminate()
    try:
        proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    shutil.rmtree(scratch, ignore_errors=True)


class Server:
    def __init__(self, kind, program, callgrind):
        self.kind = kind
        self.port = free_port()
        self.scratch = tempfile.mkdtemp(prefix="net_echo.")
        prefix = []
        if callgrind:
            self.callgrind_out = os.path.join(self.scratch, "callgrind.out")
            prefix = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={self.callgrind_out}"]
        out = open(os.path.join(self.scratch, "out.txt"), "w")
        if kind in ("driver", "lpcsock"):
            shutil.copytree(os.path.join(HERE, "net_echo", "mudlib"),
                            os.path.join(self.scratch, "mudlib"))
            os.makedirs(os.path.join(self.scratch, "log"))
            port = self.port
            if kind == "lpcsock":
                # The LPC server takes the measured port; the user port is idle.
                with open(os.path.join(self.scratch, "mudlib", "sock_port.h"), "w") as f:
                    f.write(f"#define ECHO_PORT {self.port}\n")
                port = free_port()
            with open(os.path.join(self.scratch, "echo.cfg"), "w") as f:
                f.write(CONFIG.format(port=port))
            cmd = prefix + [program, "echo.cfg"]
        else:
            cmd = prefix + [program, str(self.port)]
        self.proc = subprocess.Popen(cmd, cwd=self.scratch, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.proc.poll() is not None:
                    raise RuntimeError(f"{kind} ended: " + open(out.name).read()[-2000:])
                time.sleep(0.1)
        time.sleep(0.5)  # the probe connection's logon and teardown

    def zero_counts(self):
        zero_counts(self.proc.pid)

    def dump_counts(self):
        return dump_counts(self.proc.pid, self.callgrind_out)

    def stop(self):
        stop_server(self.proc, self.scratch)


class EchoDriver(Server):
    """The driver on the line-echo mudlib with the echo object of
    bench/net_telnet/echo.c (every command back, then the prompt; the command
    parser is not involved), or user_object in its place, and the given port
    lines, started, optionally under callgrind, and waited for; counted and
    stopped as a Server."""

    def __init__(self, program, name, ports, callgrind, prefix, timeout=TIMEOUT,
                 user_object=os.path.join(HERE, "net_telnet", "echo.c")):
        self.scratch = tempfile.mkdtemp(prefix=prefix)
        mudlib = os.path.join(self.scratch, "mudlib")
        shutil.copytree(os.path.join(HERE, "net_echo", "mudlib"), mudlib)
        shutil.copy(user_object, os.path.join(mudlib, "echo.c"))
        os.makedirs(os.path.join(self.scratch, "log"))
        with open(os.path.join(self.scratch, "bench.cfg"), "w") as f:
            f.write(base_config(name) + ports)
        cmd = [os.path.abspath(program), "bench.cfg"]
        if callgrind:
            self.callgrind_out = os.path.join(self.scratch, "callgrind.out")
            cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={self.callgrind_out}"] + cmd
        self.out_path = os.path.join(self.scratch, "out.txt")
        with open(self.out_path, "w") as out:
            self.proc = subprocess.Popen(cmd, cwd=self.scratch, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(self.out_path) as f:
                if "Initializations complete." in f.read():
                    return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError("driver did not start: " + open(self.out_path).read()[-2000:])


def echo_rounds(sel, socks, rounds, exchange, clean=lambda data: data):
    """Rounds in which every connection sends one request and waits for its
    reply: exchange(round, index) gives (bytes sent, bytes wanted back); clean
    takes out of what arrived what the comparison leaves aside.  The number of
    replies that did not match."""
    n = len(socks)
    lost = 0
    for r in range(rounds):
        want = {}
        for i, s in enumerate(socks):
            sent, want[i] = exchange(r, i)
            s.sendall(sent)
        got = {i: b"" for i in range(n)}
        waiting = n
        deadline = time.monotonic() + TIMEOUT
        while waiting and time.monotonic() < deadline:
            for key, _ in sel.select(timeout=1):
                i = key.data
                try:
                    chunk = key.fileobj.recv(4096)
                except BlockingIOError:
                    continue
                if not chunk:
                    raise RuntimeError(f"connection {i} closed")
                before = len(got[i]) >= len(want[i])
                got[i] = clean(got[i] + chunk)
                if not before and len(got[i]) >= len(want[i]):
                    waiting -= 1
        for i in range(n):
            if got[i] != want[i]:
                lost += 1
    return lost


def run_size(server, n, rounds, callgrind):
    sel = selectors.DefaultSelector()
    base_rss = rss_bytes(server.proc.pid)
    socks = []
    for i in range(n):
        s = socket.create_connection(("127.0.0.1", server.port), timeout=TIMEOUT)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, i)
        socks.append(s)
    # Every connection logged on and idle.
    time.sleep(1.0 + n / 5000)
    idle_rss = rss_bytes(server.proc.pid)
    if callgrind:
        server.zero_counts()
    cpu0 = cpu_seconds(server.proc.pid)
    wall0 = time.monotonic()
    tick = 1 / os.sysconf("SC_CLK_TCK")
    done = lost = 0
    # Under callgrind the instructions are the figure: the listed rounds only.
    while True:
        lost += echo_rounds(sel, socks, rounds,
                            lambda r, i: (f"line {r} of connection {i}\n".encode(),) * 2)
        done += rounds
        if callgrind or cpu_seconds(server.proc.pid) - cpu0 >= MIN_TICKS * tick:
            break
        if time.monotonic() - wall0 > MAX_ROUNDS_SECONDS:
            break
    wall = time.monotonic() - wall0
    cpu = cpu_seconds(server.proc.pid) - cpu0
    instructions = server.dump_counts() if callgrind else 0
    for s in socks:
        sel.unregister(s)
        s.close()
    trips = n * done
    return {
        "cpu_us": cpu / trips * 1e6,
        "wall_us": wall / trips * 1e6,
        "rss_per_conn": (idle_rss - base_rss) / n,
        "ir": instructions / trips if callgrind else None,
        "lost": lost,
        "trips": trips,
        "ticks": round(cpu / tick),
    }


def connect_burst(server, n):
    """Wall seconds of n connections to the server opened one after another,
    each connected before the next is started; all are held until the end."""
    socks = []
    wall0 = time.monotonic()
    try:
        for _ in range(n):
            socks.append(socket.create_connection(("127.0.0.1", server.port), timeout=TIMEOUT))
        return time.monotonic() - wall0
    finally:
        for s in socks:
            s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default=os.path.join(HERE, "..", "build", "bin", "driver"))
    parser.add_argument("--bare", default=os.path.join(HERE, "..", "build", "bin", "net_echo_bare"))
    parser.add_argument("--sizes", default="1,100,1000,10000")
    parser.add_argument("--servers", default="driver,lpcsock,bare")
    parser.add_argument("--callgrind", action="store_true",
                        help="also count instructions (sizes up to 100 only)")
    parser.add_argument("--connects", type=int, default=CONNECTS,
                        help=f"connections of the connect burst (default {CONNECTS}; 0 skips it)")
    args = parser.parse_args()
    args.driver = os.path.abspath(args.driver)
    args.bare = os.path.abspath(args.bare)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    wanted = [int(x) for x in args.sizes.split(",")]
    failed = False
    print(f"{'conns':>6} {'server':>7} {'trips':>7} {'ticks':>5} {'cpu us/rt':>10} {'wall us/rt':>11} "
          f"{'Ir/rt':>9} {'RSS/conn':>9} {'lost':>5}")
    for n, rounds in SIZES:
        if n not in wanted:
            continue
        results = {}
        for kind, program in (("driver", args.driver), ("lpcsock", args.driver), ("bare", args.bare)):
            if kind not in args.servers.split(","):
                continue
            counting = args.callgrind and n <= 100
            server = Server(kind, program, False)
            try:
                results[kind] = run_size(server, n, rounds, False)
            finally:
                server.stop()
            if counting:
                server = Server(kind, program, True)
                try:
                    results[kind]["ir"] = run_size(server, n, max(rounds // 10, 2), True)["ir"]
                finally:
                    server.stop()
            r = results[kind]
            ir = f"{r['ir']:9.0f}" if r["ir"] else f"{'-':>9}"
            print(f"{n:6d} {kind:>7} {r['trips']:7d} {r['ticks']:5d} {r['cpu_us']:10.1f} "
                  f"{r['wall_us']:11.1f} {ir} {r['rss_per_conn']:9.0f} {r['lost']:5d}", flush=True)
            failed |= r["lost"] > 0
        if "bare" not in results:
            continue
        for kind in ("driver", "lpcsock"):
            if kind in results:
                ratio = results[kind]["cpu_us"] / max(results["bare"]["cpu_us"], 1e-9)
                print(f"{n:6d}   {kind} ratio {ratio:.2f} (target <= {TARGET})", flush=True)
    if args.connects > 0:
        burst = {}
        for kind in ("driver", "lpcsock"):
            if kind not in args.servers.split(","):
                continue
            server = Server(kind, args.driver, False)
            try:
                burst[kind] = connect_burst(server, args.connects)
            finally:
                server.stop()
            print(f"{args.connects} sequential connects to {kind}: {burst[kind]:.2f} s wall", flush=True)
        if len(burst) == 2:
            print(f"connect burst lpcsock / driver: {burst['lpcsock'] / max(burst['driver'], 1e-9):.2f}",
                  flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
