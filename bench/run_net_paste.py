#!/usr/bin/env python3
"""A paste longer than the input buffer on a telnet port: one client sends a
line pattern repeated to a given size in one sendall, then "ping"; the user
object (bench/net_paste/paste.c) counts the lines and answers "ping" with
their number, which is checked.  The buffer fills with commands, reading
stops, and the rest of the paste is read as the commands run, one per loop
turn: the figure is what that backlog costs.

Patterns: "a\\n" (one line of one character each) and "\\n\\b" (an empty line
whose line end an erase closes).  For each pattern a paste of --size bytes
and one of twice that: the server's CPU time (user + system, from /proc) and
the wall time from the first byte sent to the answer, and the ratio of the
two CPU times, which is about 2 when a byte of backlog costs bounded work.
With --callgrind the same for --callgrind-size bytes (and twice that) in
instructions, counted under callgrind from just before the paste.

    python3 bench/run_net_paste.py --driver build/bin/driver [--callgrind]
"""

import argparse
import os
import re
import socket
import sys
import threading
import time

from run_net_echo import EchoDriver, cpu_seconds, dump_counts, free_port, zero_counts
from run_net_telnet import GREETING, REFUSALS, recv_exactly

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 3600
PATTERNS = [("a\\n", b"a\n"), ("\\n\\b", b"\n\b")]


class Driver(EchoDriver):
    """A telnet port, each connection on the paste object."""

    def __init__(self, program, callgrind):
        self.port = free_port()
        super().__init__(program, "Paste Bench", f"external_port_1 : telnet {self.port}\n",
                         callgrind, "net_paste.",
                         user_object=os.path.join(HERE, "net_paste", "paste.c"))


def paste(driver, pattern, size, callgrind):
    """Sends pattern repeated to size bytes, then "ping"; the CPU seconds,
    wall seconds and (under callgrind) instructions until the answer."""
    count = size // len(pattern)
    s = socket.create_connection(("127.0.0.1", driver.port), timeout=TIMEOUT)
    if recv_exactly(s, len(GREETING)) != GREETING:
        raise RuntimeError("unexpected telnet greeting")
    s.sendall(REFUSALS)
    got = []

    # Output (a prompt per command) is read while the paste goes out.
    def read_all():
        data = b""
        while not re.search(rb"pong \d+\r?\n", data):
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data = data[-64:] + chunk
        got.append(data)

    reader = threading.Thread(target=read_all)
    time.sleep(1.0)  # logged on and idle
    if callgrind:
        zero_counts(driver.proc.pid)
    cpu0 = cpu_seconds(driver.proc.pid)
    wall0 = time.monotonic()
    reader.start()
    s.sendall(pattern * count + b"ping\n")
    reader.join(TIMEOUT)
    wall = time.monotonic() - wall0
    cpu = cpu_seconds(driver.proc.pid) - cpu0
    instructions = dump_counts(driver.proc.pid, driver.callgrind_out) if callgrind else 0
    s.close()
    m = re.search(rb"pong (\d+)\r?\n", got[0] if got else b"")
    if not m or int(m.group(1)) != count:
        raise RuntimeError(f"{count} lines sent, answer {got[0][-40:] if got else None!r}")
    return cpu, wall, instructions


def measure(program, size, callgrind):
    """For each pattern: (name, [(size, cpu, wall, instructions)] for size and
    twice size), each paste on a driver of its own."""
    results = []
    for name, pattern in PATTERNS:
        rows = []
        for n in (size, 2 * size):
            driver = Driver(program, callgrind)
            try:
                rows.append((n,) + paste(driver, pattern, n, callgrind))
            finally:
                driver.stop()
        results.append((name, rows))
    return results


def print_twice(label, first, second, callgrind):
    """The line that compares a paste of twice the size, from the (cpu,
    instructions) of each."""
    if callgrind:
        print(f"{label}twice the paste: {second[1] / max(first[1], 1):.2f} times the instructions")
    else:
        print(f"{label}twice the paste: {second[0] / max(first[0], 1e-9):.2f} times the CPU")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default=os.path.join(HERE, "..", "build", "bin", "driver"))
    parser.add_argument("--size", type=int, default=2_000_000)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--callgrind-size", type=int, default=1_100_000)
    args = parser.parse_args()
    program = os.path.abspath(args.driver)
    print(f"{'pattern':>8} {'bytes':>9} {'cpu s':>8} {'wall s':>8} {'Ir':>15}")
    runs = [(args.size, False)] + ([(args.callgrind_size, True)] if args.callgrind else [])
    for size, callgrind in runs:
        for name, rows in measure(program, size, callgrind):
            for n, cpu, wall, ir in rows:
                shown = f"{ir:15d}" if callgrind else f"{'-':>15}"
                print(f"{name:>8} {n:9d} {cpu:8.2f} {wall:8.2f} {shown}", flush=True)
            (_, cpu1, _, ir1), (_, cpu2, _, ir2) = rows
            print_twice(f"{name:>8} ", (cpu1, ir1), (cpu2, ir2), callgrind)
    return 0


if __name__ == "__main__":
    sys.exit(main())
