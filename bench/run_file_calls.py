#!/usr/bin/env python3
"""Counts what one file call costs the driver: the system calls it makes
(strace -c over N calls, less those of a run of one call, over N-1), its wall
and CPU time, and with valgrind present the instructions inside the efun,
each a call.  Run it once with each build to compare them.

    python3 bench/run_file_calls.py [--driver PATH] [--calls N] [--runs R] [--only CALL] [--no-valgrind]

    overwrite   write_file of 1,000 bytes over a file
    save        save_object over a save
    mkdir       mkdir of a new directory
    new_file    write_file of 1,000 bytes at a free name
    new_file on FUSE  the same on the FUSE pass-through of tests/e2e (root
                      and /dev/fuse needed: the row is skipped without)

Each call goes to /data/calls of a fresh copy of the benchmark world
(bench/lpc/mudlib/bench/file_calls.c), on the volume of the system's
temporary directory; the calls of each kind that prepare() makes first keep
what comes once a directory (its first sweep) out of the figures.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_lpc import BENCH_LINE, COLLECTED, ROOT, BenchError  # noqa: E402

PASSTHROUGH = os.path.join(ROOT, "tests", "e2e", "fuse_passthrough.py")
SYSTEM_PYTHON = "/usr/bin/python3"

# name, the program's kind, the efun whose instructions are counted, on FUSE
CASES = [
    ("overwrite", "overwrite", "f_write_file", False),
    ("save", "save", "f_save_object", False),
    ("mkdir", "mkdir", "f_mkdir", False),
    ("new_file", "new_file", "f_write_file", False),
    ("new_file on FUSE", "new_file", "f_write_file", True),
]


class World:
    """A fresh copy of the benchmark world, with the FUSE pass-through
    mounted over its /data/calls when asked."""

    def __init__(self, fuse):
        self.dir = tempfile.mkdtemp(prefix="bench_file_calls.")
        self.world = os.path.join(self.dir, "lpc")
        shutil.copytree(os.path.join(ROOT, "bench", "lpc"), self.world)
        self.calls = os.path.join(self.world, "mudlib", "data", "calls")
        os.makedirs(self.calls)
        self.fuse = None
        if fuse:
            root = os.path.join(self.dir, "root")
            os.mkdir(root)
            self.fuse = subprocess.Popen([SYSTEM_PYTHON, PASSTHROUGH, root, self.calls],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while not os.path.ismount(self.calls):
                if self.fuse.poll() is not None or time.monotonic() > deadline:
                    self.close()
                    raise BenchError("the FUSE pass-through did not mount")
                time.sleep(0.05)

    def close(self):
        if self.fuse:
            if os.path.ismount(self.calls):
                subprocess.run(["umount", "-l", self.calls], capture_output=True)
            try:
                self.fuse.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.fuse.kill()
                self.fuse.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def fuse_available():
    return (os.geteuid() == 0 and os.path.exists("/dev/fuse") and
            subprocess.run([SYSTEM_PYTHON, "-c", "import fusepy"], capture_output=True).returncode == 0)


def run(driver, kind, n, fuse, wrap=()):
    """One run of n calls in a fresh world: (checksum, CPU ns of the calls,
    wall seconds of the whole run, the wrapper's standard error)."""
    w = World(fuse)
    try:
        t0 = time.perf_counter()
        r = subprocess.run([*wrap, driver, "bench.cfg", f"-fcalls_{kind} {n}"], cwd=w.world, capture_output=True,
                           text=True, timeout=1200)
        wall = time.perf_counter() - t0
    finally:
        w.close()
    m = BENCH_LINE.search(r.stdout + r.stderr)
    if r.returncode != 0 or not m:
        raise BenchError(f"calls_{kind} {n} failed (status {r.returncode}): {(r.stdout + r.stderr)[-500:]}")
    return int(m.group(2)), int(m.group(3)), wall, r.stderr


def system_calls(driver, kind, n, fuse):
    """The system calls of a run of n calls (strace -c over every thread)."""
    with tempfile.NamedTemporaryFile(prefix="bench_file_calls.", suffix=".strace") as out:
        run(driver, kind, n, fuse, ["strace", "-f", "-c", "-o", out.name])
        lines = [line.split() for line in open(out.name).read().splitlines() if line.strip()]
    total = lines[-1]  # "100.00 secs usecs/call calls errors total"
    return int(total[-3] if len(total) >= 4 else total[2])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", default=os.path.join(ROOT, "build", "bin", "driver"))
    ap.add_argument("--calls", type=int, default=1001)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", help="one call of the list, by its name")
    ap.add_argument("--no-valgrind", action="store_true")
    args = ap.parse_args()
    driver = os.path.abspath(args.driver)
    if not shutil.which("strace"):
        raise BenchError("strace is not installed")
    valgrind = not args.no_valgrind and shutil.which("valgrind")
    fuse = fuse_available()
    n = args.calls
    print(f"{'call':<18} {'syscalls':>9} {'wall us':>9} {'CPU us':>8} {'Ir':>9}   (each a call; {n} calls)")
    for name, kind, efun, on_fuse in CASES:
        if args.only and name != args.only:
            continue
        if on_fuse and not fuse:
            print(f"{name:<18} skipped: FUSE needs root, /dev/fuse and python3-fusepy")
            continue
        per_call = (system_calls(driver, kind, n, on_fuse) - system_calls(driver, kind, 1, on_fuse)) / (n - 1)
        walls, cpus = [], []
        for _ in range(args.runs):
            checksum, cpu, wall, _ = run(driver, kind, n, on_fuse)
            if checksum != n:
                raise BenchError(f"{name}: {checksum} of {n} calls succeeded")
            walls.append((wall - run(driver, kind, 1, on_fuse)[2]) / (n - 1))
            cpus.append(cpu / n)
        ir = "-"
        if valgrind:
            _, _, _, err = run(driver, kind, n, on_fuse, ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                                        f"--toggle-collect={efun}*"])
            m = COLLECTED.search(err)
            ir = f"{int(m.group(1)) / n:,.0f}" if m else "?"
        print(f"{name:<18} {per_call:>9.2f} {statistics.median(walls) * 1e6:>9.1f}"
              f" {statistics.median(cpus) / 1e3:>8.1f} {ir:>9}", flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as e:
        print(e, file=sys.stderr)
        sys.exit(1)
