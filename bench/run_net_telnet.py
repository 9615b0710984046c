#!/usr/bin/env python3
"""Commands over the telnet path against the plain-line path: one driver with
an ascii port and a telnet port (the line-echo mudlib with
bench/net_telnet/echo.c: every line goes to the user object's process_input
and back with write), 1,000 connections on
each port kind, each sending 100 commands, one per connection per round.

The telnet clients answer the opening negotiations as a MUD client does
(refusing all), so every byte passes libtelnet, the UTF-8 decoding, the
command event with its one command per loop turn, the prompt and the go-ahead.
The ascii clients send the same lines.  Every reply is checked.  Figures: the
server's CPU time per command (user + system, from /proc), the wall time,
commands per second, and with --callgrind the instructions per command under
callgrind (100 connections, counters zeroed after the connections are made).

    python3 bench/run_net_telnet.py --driver build/bin/driver [--callgrind]
"""

import argparse
import os
import resource
import selectors
import socket
import sys
import time

from run_net_echo import EchoDriver, cpu_seconds, dump_counts, echo_rounds, free_port, zero_counts

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 120
TARGET = 1.5
IAC, WONT, DONT, GA = 255, 252, 254, 249
# The greeting (DO TTYPE, DO NAWS, DO NEW-ENVIRON, WILL COMPRESS2, WILL MSSP,
# WILL CHARSET, WILL MSP) and a client's refusals.
GREETING = bytes([IAC, 253, 24, IAC, 253, 31, IAC, 253, 39, IAC, 251, 86, IAC, 251, 70,
                  IAC, 251, 42, IAC, 251, 90])
REFUSALS = bytes([IAC, WONT, 24, IAC, WONT, 31, IAC, WONT, 39, IAC, DONT, 86, IAC, DONT, 70,
                  IAC, DONT, 42, IAC, DONT, 90])

class Driver(EchoDriver):
    """An ascii and a telnet port on the line-echo mudlib."""

    def __init__(self, program, callgrind):
        self.ports = {"ascii": free_port(), "telnet": free_port()}
        super().__init__(program, "Telnet Bench",
                         f"external_port_1 : ascii {self.ports['ascii']}\n"
                         f"external_port_2 : telnet {self.ports['telnet']}\n",
                         callgrind, "net_telnet.")


def recv_exactly(s, n):
    data = b""
    deadline = time.monotonic() + TIMEOUT
    while len(data) < n and time.monotonic() < deadline:
        try:
            chunk = s.recv(n - len(data))
        except BlockingIOError:
            time.sleep(0.001)
            continue
        if not chunk:
            break
        data += chunk
    return data


def run(driver, kind, n, rounds, callgrind):
    sel = selectors.DefaultSelector()
    socks = []
    for i in range(n):
        s = socket.create_connection(("127.0.0.1", driver.ports[kind]), timeout=TIMEOUT)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        socks.append(s)
    if kind == "telnet":
        for s in socks:
            if recv_exactly(s, len(GREETING)) != GREETING:
                raise RuntimeError("unexpected telnet greeting")
            s.sendall(REFUSALS)
    for i, s in enumerate(socks):
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, i)
    time.sleep(1.0 + n / 2000)  # every connection logged on and idle
    if callgrind:
        zero_counts(driver.proc.pid)
    cpu0 = cpu_seconds(driver.proc.pid)
    wall0 = time.monotonic()
    def exchange(r, i):
        line = f"command {r} of connection {i}".encode()
        if kind == "telnet":
            return line + b"\r\n", line + b"\r\n> "
        return line + b"\n", line + b"\n"

    # A go-ahead follows each prompt of a client that negotiated.
    lost = echo_rounds(sel, socks, rounds, exchange, lambda data: data.replace(bytes([IAC, GA]), b""))
    wall = time.monotonic() - wall0
    cpu = cpu_seconds(driver.proc.pid) - cpu0
    instructions = dump_counts(driver.proc.pid, driver.callgrind_out) if callgrind else 0
    for s in socks:
        sel.unregister(s)
        s.close()
    commands = n * rounds
    return {
        "cpu_us": cpu / commands * 1e6,
        "wall_us": wall / commands * 1e6,
        "per_s": commands / wall,
        "ir": instructions / commands if callgrind else None,
        "lost": lost,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default=os.path.join(HERE, "..", "build", "bin", "driver"))
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--callgrind", action="store_true",
                        help="also count instructions (100 connections, 10 commands each)")
    args = parser.parse_args()
    program = os.path.abspath(args.driver)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    print(f"{'path':>7} {'conns':>6} {'cmds':>7} {'cpu us/cmd':>11} {'wall us/cmd':>12} "
          f"{'cmds/s':>9} {'Ir/cmd':>9} {'lost':>5}")
    results = {}
    failed = False
    for kind in ("ascii", "telnet"):
        driver = Driver(program, False)
        try:
            r = run(driver, kind, args.connections, args.rounds, False)
        finally:
            driver.stop()
        if args.callgrind:
            driver = Driver(program, True)
            try:
                r["ir"] = run(driver, kind, 100, 10, True)["ir"]
            finally:
                driver.stop()
        results[kind] = r
        ir = f"{r['ir']:9.0f}" if r["ir"] else f"{'-':>9}"
        print(f"{kind:>7} {args.connections:6d} {args.connections * args.rounds:7d} "
              f"{r['cpu_us']:11.1f} {r['wall_us']:12.1f} {r['per_s']:9.0f} {ir} {r['lost']:5d}",
              flush=True)
        failed |= r["lost"] > 0
    ratio = results["telnet"]["cpu_us"] / max(results["ascii"]["cpu_us"], 1e-9)
    line = f"telnet / plain-line cpu per command: {ratio:.2f} (target <= {TARGET})"
    if args.callgrind:
        line += f"; Ir {results['telnet']['ir'] / max(results['ascii']['ir'], 1):.2f}"
    print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
