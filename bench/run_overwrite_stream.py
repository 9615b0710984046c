#!/usr/bin/env python3
"""Overwrites streamed by one player while another waits for its echoes: the
driver runs the LPC benchmark world (bench/lpc) copied under --dir (put
that on the volume to measure), one connection sends "w <bytes>" lines,
each a write_file of that many bytes over its own file, keeping --depth of
them in flight, and a second connection sends a line every 20 ms and times
each echo.  Printed: the
overwrites a second, the other player's round trip (median, 90th
percentile, worst), then the median time of one save_object (a mapping of
1,000 entries) with nothing else running; then, with --storm, the median
time of three storms of that many saves of about 1 KiB made at once (each
storm over the files the one before it made): objects each saving
themselves, write_file overwrites, and the mudlib's own safe save (a new
file written and renamed over the old), the last two in turn over the same
files.  --kinds names other storms: "new" (write_files at free names, in a
directory made for each storm), "form" (the objects' saves each in the
other form, compressed over plain and back) and "remove" (rm of as many
files, made by an unmeasured storm first); --dd-mb writes that many
megabytes to the volume with dd, not written out, right before each
measured storm, as another program's large write would.

    python3 bench/run_overwrite_stream.py --driver build/bin/driver --dir /mnt/x \
        [--bytes 1024] [--seconds 10] [--storm 1000] [--kinds save,new,form,remove] [--rounds 3] [--dd-mb 1500]
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_compress_file import write_out_volume  # noqa: E402
from run_net_echo import free_port, stop_server  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 120

# The LPC benchmark world (bench/lpc), with a port for the players.
PORT_LINE = "external_port_1 : ascii {port}\n"


class Line:
    """A connection read a line at a time."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.buf = b""

    def send(self, text):
        self.sock.sendall(text.encode() + b"\n")

    def read(self):
        while b"\n" not in self.buf:
            got = self.sock.recv(65536)
            if not got:
                raise RuntimeError("the driver closed the connection")
            self.buf += got
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode().strip()

    def ready(self):
        return b"\n" in self.buf


def storm(c, kind, n):
    """The time of one storm of n saves of the kind."""
    t0 = time.perf_counter()
    c.send(f"storm {kind} {n}")
    while c.read() != "storm":
        pass
    return time.perf_counter() - t0


def measured_storm(c, kind, n, scratch, dd_mb):
    """storm(), the files a removal takes made first, and with dd_mb that
    many megabytes written beside it that are not yet on the disk."""
    if kind == "remove":
        storm(c, "make", n)
    ballast = os.path.join(scratch, "ballast")
    if dd_mb:
        subprocess.run(["dd", "if=/dev/zero", f"of={ballast}", "bs=1M", f"count={dd_mb}"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = storm(c, kind, n)
    if dd_mb:
        os.unlink(ballast)
        write_out_volume(scratch)
    return t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", default=os.path.join(HERE, "..", "build", "bin", "driver"))
    ap.add_argument("--dir", required=True, help="where the world is made (the volume measured)")
    ap.add_argument("--bytes", type=int, default=1024)
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--depth", type=int, default=4, help="overwrites in flight")
    ap.add_argument("--saves", type=int, default=200)
    ap.add_argument("--storm", type=int, default=0, help="saves in each storm (0: none)")
    ap.add_argument("--kinds", default="save,overwrite,rename", help="the storms measured")
    ap.add_argument("--rounds", type=int, default=3, help="storms of each kind measured (the median printed)")
    ap.add_argument("--dd-mb", type=int, default=0, help="megabytes written beside each storm")
    args = ap.parse_args()
    scratch = tempfile.mkdtemp(prefix="overwrite_stream.", dir=args.dir)
    proc = None
    try:
        shutil.copytree(os.path.join(HERE, "lpc", "mudlib"), os.path.join(scratch, "mudlib"))
        os.makedirs(os.path.join(scratch, "mudlib", "data", "overwrites"))
        os.makedirs(os.path.join(scratch, "log"))
        port = free_port()
        with open(os.path.join(HERE, "lpc", "bench.cfg")) as f:
            config = f.read()
        with open(os.path.join(scratch, "bench.cfg"), "w") as f:
            f.write(config + PORT_LINE.format(port=port))
        out = open(os.path.join(scratch, "out.txt"), "w")
        proc = subprocess.Popen([os.path.abspath(args.driver), "bench.cfg"], cwd=scratch, stdout=out,
                                stderr=subprocess.STDOUT)
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                writer = Line(port)
                break
            except OSError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the driver did not start")
                time.sleep(0.1)
        other = Line(port)
        # Each connection answers once it is logged on.
        for c in (writer, other):
            c.send("hello")
            while c.read() != "hello":
                pass
        # One save_object at a time, alone.
        saves = []
        for _ in range(args.saves):
            t0 = time.perf_counter()
            other.send("s")
            while other.read() != "s":
                pass
            saves.append(time.perf_counter() - t0)
        # The stream, and the other player's echoes beside it.
        for _ in range(args.depth):
            writer.send(f"w {args.bytes}")
        writes, trips = 0, []
        writer.sock.setblocking(False)
        end = time.monotonic() + args.seconds
        next_ping = time.monotonic()
        t0 = time.monotonic()
        while time.monotonic() < end:
            if time.monotonic() >= next_ping:
                p0 = time.perf_counter()
                other.send("ping")
                while other.read() != "ping":
                    pass
                trips.append(time.perf_counter() - p0)
                next_ping = time.monotonic() + 0.02
            try:
                got = writer.sock.recv(65536)
                if not got:
                    raise RuntimeError("the driver closed the connection")
                writer.buf += got
            except BlockingIOError:
                time.sleep(0.001)
            while writer.ready():
                if writer.read() == "w":
                    writes += 1
                    writer.sock.setblocking(True)
                    writer.send(f"w {args.bytes}")
                    writer.sock.setblocking(False)
        elapsed = time.monotonic() - t0
        q = statistics.quantiles(trips, n=10)
        print(f"{args.bytes} bytes: {writes / elapsed:.0f} overwrites/s; other player's round trip"
              f" median {statistics.median(trips) * 1e3:.1f} ms, 90% {q[8] * 1e3:.1f} ms,"
              f" worst {max(trips) * 1e3:.1f} ms ({len(trips)} trips); save_object median"
              f" {statistics.median(saves) * 1e3:.2f} ms")
        if args.storm:
            # The stream's last overwrites answered first.
            writer.sock.setblocking(True)
            for _ in range(args.depth):
                while writer.read() != "w":
                    pass
            kinds = args.kinds.split(",")
            times = {kind: [] for kind in kinds}
            # The kinds that write over files once unmeasured, to make them.
            for kind in ("save", "overwrite", "form"):
                if kind in kinds or (kind == "overwrite" and "rename" in kinds):
                    storm(writer, kind, args.storm)
            for _ in range(args.rounds):
                for kind in kinds:
                    times[kind].append(measured_storm(writer, kind, args.storm, scratch, args.dd_mb))
            median = {kind: statistics.median(t) for kind, t in times.items()}
            beside = f", beside {args.dd_mb} MB written" if args.dd_mb else ""
            names = {"save": "save_object", "overwrite": "write_file overwrites", "rename": "write_file and rename",
                     "new": "new files"}
            shown = [f"{names.get(kind, kind)} {median[kind] * 1e3:.0f} ms (range {min(times[kind]) * 1e3:.0f}-"
                     f"{max(times[kind]) * 1e3:.0f})" for kind in kinds]
            if "rename" in median and "overwrite" in median:
                shown.append(f"the renames {median['rename'] / median['overwrite']:.2f} times the overwrites")
            print(f"storms of {args.storm}{beside}: " + ", ".join(shown))
        return 0
    finally:
        if proc:
            stop_server(proc, scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
