#!/usr/bin/python3
"""Commands over WebSocket beside the same commands over telnet: one driver
with a telnet port and a websocket port, N connections on one of them, each
sending C commands in lock-step rounds (every connection one command, then
every answer: the echoed line and the prompt).  Both paths run a command
per loop turn through the command event and the user's process_input, so
the difference is the transport: frames, masking and permessage-deflate
against plain telnet bytes.

The figures are the driver's CPU time per command (user + system, from
/proc), the wall time per command, the resident memory each connection adds
(measured after the rounds), and with --callgrind the instructions
per command under callgrind (counters zeroed after the connections are
made, dumped after the rounds; use small sizes there).

    /usr/bin/python3 bench/run_ws_echo.py --driver build/bin/driver
    /usr/bin/python3 bench/run_ws_echo.py --driver build/bin/driver --conns 50 --commands 20 --callgrind
"""

import argparse
import asyncio
import os
import resource
import time

import websockets

from run_net_echo import EchoDriver, cpu_seconds, free_port, rss_bytes

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 300
TARGET = 1.5  # the WebSocket path may cost at most this much of the telnet path
# Resident KiB an idle permessage-deflate user may add (measured after its
# commands: compression state is made at a connection's first message).
DEFLATE_KIB_TARGET = 32

class Driver(EchoDriver):
    """A telnet and a websocket port on the line-echo mudlib."""

    def __init__(self, program, callgrind):
        self.telnet, self.ws = free_port(), free_port()
        super().__init__(program, "WebSocket Bench",
                         f"external_port_1 : telnet {self.telnet}\n"
                         f"external_port_2 : websocket {self.ws}\n"
                         "websocket http dir : .\n",
                         callgrind, "ws_echo.", TIMEOUT)


class TelnetClient:
    async def open(self, port):
        self.reader, self.writer = await asyncio.open_connection("127.0.0.1", port, limit=1 << 20)
        self.got = b""

    async def command(self, line):
        self.writer.write(line.encode() + b"\r\n")
        want = line.encode() + b"\r\n> "
        while not self.got.endswith(b"> "):
            chunk = await self.reader.read(65536)
            if not chunk:
                raise RuntimeError("telnet connection closed")
            self.got += chunk
        got, self.got = self.got, b""
        # Negotiations the driver sends are not part of the answer.
        return got.endswith(want)

    async def close(self):
        self.writer.close()


class WsClient:
    def __init__(self, compression):
        self.compression = compression

    async def open(self, port):
        self.ws = await websockets.connect(f"ws://127.0.0.1:{port}/", subprotocols=["ascii"],
                                           compression=self.compression, max_queue=None)

    async def command(self, line):
        await self.ws.send(line + "\n")
        got = b""
        while not got.endswith(b"> "):
            got += await self.ws.recv()
        return got == line.encode() + b"\n> "

    async def close(self):
        await self.ws.close()


async def run(driver, make_client, port, conns, commands, callgrind):
    base_rss = rss_bytes(driver.proc.pid)
    clients = []
    for _ in range(conns):
        c = make_client()
        await c.open(port)
        clients.append(c)
    # Every logon done before the counting starts.
    await asyncio.sleep(1.0 + conns / 1000)
    if callgrind:
        driver.zero_counts()
    cpu0 = cpu_seconds(driver.proc.pid)
    wall0 = time.monotonic()
    wrong = 0
    for r in range(commands):
        results = await asyncio.gather(*(c.command(f"say {r} from {i}")
                                         for i, c in enumerate(clients)))
        wrong += results.count(False)
    wall = time.monotonic() - wall0
    cpu = cpu_seconds(driver.proc.pid) - cpu0
    ir = driver.dump_counts() if callgrind else 0
    # After the rounds: compression state is made at a connection's first
    # message.
    rss = (rss_bytes(driver.proc.pid) - base_rss) / conns
    await asyncio.gather(*(c.close() for c in clients))
    n = conns * commands
    return {"cpu_us": cpu / n * 1e6, "wall_us": wall / n * 1e6, "ir": ir / n if callgrind else None,
            "rss_per_conn": rss, "wrong": wrong}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default=os.path.join(HERE, "..", "build", "bin", "driver"))
    parser.add_argument("--conns", type=int, default=1000)
    parser.add_argument("--commands", type=int, default=100)
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    # Thousands of connections need as many descriptors on this side too.
    _soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    paths = [("telnet", lambda: TelnetClient(), "telnet"),
             ("websocket deflate", lambda: WsClient("deflate"), "ws"),
             ("websocket plain", lambda: WsClient(None), "ws")]
    results = {}
    for name, make_client, port_attr in paths:
        driver = Driver(args.driver, args.callgrind)
        try:
            results[name] = asyncio.run(asyncio.wait_for(
                run(driver, make_client, getattr(driver, port_attr), args.conns, args.commands,
                    args.callgrind), TIMEOUT * 4))
        finally:
            driver.stop()
        r = results[name]
        ir = f"  {r['ir']:10.0f} Ir/command" if r["ir"] is not None else ""
        print(f"{name:18s} {args.conns} conns x {args.commands}: cpu {r['cpu_us']:7.1f} us/command"
              f"  wall {r['wall_us']:7.1f} us/command{ir}  {r['rss_per_conn'] / 1024:6.1f} KiB/conn"
              f"  wrong answers {r['wrong']}", flush=True)
    base = results["telnet"]
    for name in ("websocket deflate", "websocket plain"):
        key = "ir" if args.callgrind else "cpu_us"
        ratio = results[name][key] / base[key] if base[key] else float("inf")
        verdict = "ok" if ratio <= TARGET else "over target"
        print(f"{name} / telnet ({key}): {ratio:.2f} (target <= {TARGET}) {verdict}")
    kib = results["websocket deflate"]["rss_per_conn"] / 1024
    verdict = "ok" if kib <= DEFLATE_KIB_TARGET else "over target"
    print(f"websocket deflate memory: {kib:.1f} KiB/conn (target <= {DEFLATE_KIB_TARGET}) {verdict}")


if __name__ == "__main__":
    main()
