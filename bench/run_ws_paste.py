#!/usr/bin/env python3
"""A paste longer than the input buffer on a WebSocket connection: lines of
"a" go out a few to a message (--message bytes), as fast as the client
sends, then "ping" until it is answered; the user object
(bench/net_paste/paste.c) counts the lines and answers "ping" with their
number.  Once the buffer is full of commands the connection's reads wait
while they run, one per loop turn, and go on as they make room: every line
runs, and the figure is what that backlog costs.

For a paste of --size bytes and one of twice that: the server's CPU time
(user + system, from /proc), the wall time from the first message to the
answer, the lines sent and the lines that ran, and the ratio of the two CPU
times (about 2 when a byte costs bounded work).  With --callgrind,
instructions in its place.  --protocol chooses the sub-protocol ("ascii",
"telnet" or "binary").

    python3 bench/run_ws_paste.py --driver build/bin/driver [--callgrind]
"""

import argparse
import asyncio
import os
import re
import sys
import time

import websockets

from run_net_echo import EchoDriver, cpu_seconds, dump_counts, free_port, zero_counts
from run_net_paste import print_twice

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 3600


class Driver(EchoDriver):
    """A WebSocket port, each connection on the paste object."""

    def __init__(self, program, callgrind):
        self.port = free_port()
        super().__init__(program, "Paste Bench", f"external_port_1 : websocket {self.port}\n"
                         "websocket http dir : .\n", callgrind, "ws_paste.",
                         user_object=os.path.join(HERE, "net_paste", "paste.c"))


async def paste(driver, size, message, protocol, callgrind):
    """The paste of size bytes in messages of message bytes: CPU seconds,
    wall seconds, lines sent, lines that ran and (under callgrind)
    instructions."""
    # No keepalive pings: one sent behind the paste is read only once the
    # paste before it is, which under callgrind takes longer than the
    # client's wait for its answer.
    async with websockets.connect(f"ws://127.0.0.1:{driver.port}/", subprotocols=[protocol],
                                  max_size=None, open_timeout=TIMEOUT, ping_interval=None) as ws:
        async def send(text):
            # "ascii" takes text frames only.
            await ws.send(text if protocol == "ascii" else text.encode())

        await asyncio.sleep(1.0)  # logged on and idle
        if callgrind:
            zero_counts(driver.proc.pid)
        cpu0 = cpu_seconds(driver.proc.pid)
        wall0 = time.monotonic()
        chunk = "a\n" * (message // 2)
        messages = size // len(chunk)
        for _ in range(messages):
            await send(chunk)
        answered = None

        async def read():
            nonlocal answered
            data = ""
            while answered is None:
                got = await ws.recv()
                data = data[-64:] + (got if isinstance(got, str) else got.decode("utf-8", "replace"))
                m = re.search(r"pong (\d+)\r?\n", data)
                if m:
                    answered = int(m.group(1))

        reader = asyncio.ensure_future(read())
        # A "ping" once, and again while none is answered: a build that
        # discards what finds the buffer full may discard it.
        while not reader.done():
            await send("ping\n")
            await asyncio.wait([reader], timeout=0.5)
        wall = time.monotonic() - wall0
        cpu = cpu_seconds(driver.proc.pid) - cpu0
        instructions = dump_counts(driver.proc.pid, driver.callgrind_out) if callgrind else 0
        return cpu, wall, messages * (message // 2), answered, instructions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default=os.path.join(HERE, "..", "build", "bin", "driver"))
    parser.add_argument("--size", type=int, default=4_000_000)
    parser.add_argument("--message", type=int, default=64)
    parser.add_argument("--protocol", default="ascii", choices=["ascii", "telnet", "binary"])
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    program = os.path.abspath(args.driver)
    print(f"{'bytes':>9} {'cpu s':>8} {'wall s':>8} {'sent':>8} {'ran':>8} {'Ir':>15}")
    rows = []
    for n in (args.size, 2 * args.size):
        driver = Driver(program, args.callgrind)
        try:
            cpu, wall, sent, ran, ir = asyncio.run(paste(driver, n, args.message, args.protocol,
                                                         args.callgrind))
        finally:
            driver.stop()
        shown = f"{ir:15d}" if args.callgrind else f"{'-':>15}"
        print(f"{n:9d} {cpu:8.2f} {wall:8.2f} {sent:8d} {ran:8d} {shown}", flush=True)
        rows.append((cpu, ir))
    print_twice("", rows[0], rows[1], args.callgrind)
    return 0


if __name__ == "__main__":
    sys.exit(main())
