#!/usr/bin/env python3
"""Runs the LPC benchmark programs of bench/lpc through the driver and the
same work in Lua 5.4 (bench/lua), several runs each, and prints per benchmark
the median CPU times, the ratio of LPC to Lua with its target, and, when valgrind
is present, the instructions each side executes at a reduced size.

    python3 bench/run_lpc.py [--runs N] [--driver PATH] [--no-valgrind]

The driver is not built here: `make build` makes the default one.  lua5.4 is
installed with apt-get when it is missing and the runner is root.
"""

import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TIMEOUT = 600

# name, full size, reduced size for instruction counts, target ratio to Lua
# (None: no ratio target), what the size counts.
BENCHMARKS = [
    ("fib", 27, 20, 2.0, "fib(n)"),
    ("loop", 10_000_000, 1_000_000, 3.0, "sum 0..n"),
    ("strings", 200_000, 5_000, 1.0, "sprintf appends"),
    ("sort", 200_000, 20_000, 1.5, "sort_array ints"),
    ("quicksort", 25_000, 2_500, 1.5, "8 arrays of n"),
    ("mapping", 200_000, 20_000, 1.0, "inserts+lookups"),
    # A million calls take tens of milliseconds: well above the millisecond
    # resolution of the CPU clock the LPC side is timed with.
    ("call_other", 1_000_000, 10_000, 2.0, "call_others"),
    ("local_calls", 1_000_000, 10_000, 2.0, "local calls"),
    ("sscanf", 100_000, 10_000, 2.0, "lines scanned"),
    ("regexp", 100_000, 10_000, 2.0, "lines x 2 patterns"),
    ("clone_destruct", 100_000, 10_000, 2.0, "clones made+destructed"),
    ("room", 1_000, 100, None, "moves in+out, 1000 inits"),
    # No Lua twin: the work is the driver's sentence parser.
    ("parse_sentence", 2_000, 200, None, "sentences, 200 objects"),
    # One sentence of that many words reaching the parser's step cap.
    ("parse_steps", 200, 40, None, "words, rule STR x5"),
    # No Lua twin: Lua has no such library function to compare with.
    ("terminal_colour", 10_000, 1_000, None, "lines wrapped"),
]
STARTUP_TARGET_MS = 30.0

BENCH_LINE = re.compile(r"^BENCH (\S+) (-?\d+) (-?\d+)$", re.M)
COLLECTED = re.compile(r"Collected : (\d+)")


class BenchError(Exception):
    pass


def ensure_lua():
    """Path of lua5.4, installing it when missing; None when that can't be done."""
    lua = shutil.which("lua5.4")
    if lua:
        return lua
    if os.geteuid() != 0:
        print("lua5.4 is missing and this runner is not root: "
              "install it with 'apt-get install lua5.4'; Lua columns are skipped.")
        return None
    print("lua5.4 is missing: installing it with apt-get ...", flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for cmd in (["apt-get", "install", "-y", "lua5.4"],
                ["apt-get", "update"], ["apt-get", "install", "-y", "lua5.4"]):
        subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lua = shutil.which("lua5.4")
        if lua:
            return lua
    print("apt-get could not install lua5.4; Lua columns are skipped.")
    return None


def parse_result(name, out):
    """(checksum, nanoseconds or None) from a program's BENCH line."""
    for m in BENCH_LINE.finditer(out):
        if m.group(1) == name:
            ns = int(m.group(3))
            return int(m.group(2)), (ns if ns >= 0 else None)
    tail = "\n".join(out.splitlines()[-5:])
    raise BenchError(f"{name}: no result line; output ends with:\n{tail}")


class Lpc:
    """Runs programs of the benchmark world in a scratch copy of bench/lpc, so
    the driver's logs stay out of the source tree."""

    def __init__(self, driver, scratch):
        self.driver = driver
        self.dir = os.path.join(scratch, "lpc")
        shutil.copytree(os.path.join(HERE, "lpc"), self.dir)

    def command(self, flag):
        return [self.driver, "bench.cfg", "-f" + flag]

    def timed(self, flag):
        """(wall seconds, CPU seconds, result) of one driver process.  CPU time
        is what the work is measured in: a busy machine stretches wall time."""
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        r = subprocess.run(self.command(flag), cwd=self.dir, capture_output=True,
                           text=True, timeout=TIMEOUT)
        wall = time.perf_counter() - t0
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        return wall, cpu, r

    def startup(self):
        """(wall, CPU) seconds of starting and stopping the empty world."""
        wall, cpu, r = self.timed("empty")
        if r.returncode != 0:
            raise BenchError(f"empty world: driver exit status {r.returncode}\n{r.stdout}{r.stderr}")
        return wall, cpu

    def run(self, name, size):
        """(checksum, seconds of the work, CPU seconds of the size-1 run or None
        when the driver timed the work itself).
        Without the driver's own clock, the CPU time of the process is taken
        less that of the same program at size 1, run right before it so that
        both see the same load on the machine."""
        _wall, cpu, r = self.timed(f"{name} {size}")
        checksum, ns = parse_result(name, r.stdout + r.stderr)
        if r.returncode != 0:
            raise BenchError(f"{name}: driver exit status {r.returncode}")
        if ns is not None:
            return checksum, ns / 1e9, None
        _wall, base, r = self.timed(f"{name} 1")
        if r.returncode != 0:
            raise BenchError(f"{name} at size 1: driver exit status {r.returncode}")
        return checksum, max(cpu - base, 0.0), base

    def instructions(self, flag):
        return callgrind(self.command(flag), self.dir)

    def run_instructions(self, name, size):
        """Instructions of run(size) alone: less the same program loaded and
        prepared at that size without running."""
        return self.instructions(f"{name} {size}") - self.instructions(f"{name} {size} build")


class Lua:
    def __init__(self, lua):
        self.lua = lua

    def command(self, name, size, build=False):
        return [self.lua, os.path.join(HERE, "lua", name + ".lua"), str(size)] + (["build"] if build else [])

    @staticmethod
    def has(name):
        """Whether the benchmark has a Lua twin."""
        return os.path.exists(os.path.join(HERE, "lua", name + ".lua"))

    def run(self, name, size):
        r = subprocess.run(self.command(name, size), capture_output=True, text=True,
                           timeout=TIMEOUT)
        if r.returncode != 0:
            raise BenchError(f"{name}.lua: exit status {r.returncode}\n{r.stderr}")
        checksum, ns = parse_result(name, r.stdout)
        return checksum, ns / 1e9

    def instructions(self, name, size):
        """Instructions of run(size) alone: less the same program building
        its input at that size without running."""
        return (callgrind(self.command(name, size), HERE)
                - callgrind(self.command(name, size, build=True), HERE))


def callgrind(cmd, cwd):
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                       cwd=cwd, capture_output=True, text=True, timeout=TIMEOUT)
    m = COLLECTED.search(r.stderr)
    if r.returncode != 0 or not m:
        raise BenchError(f"callgrind of {' '.join(cmd)} failed (status {r.returncode})")
    return int(m.group(1))


def millions(n):
    return "-" if n is None else f"{n / 1e6:.1f}M"


def runner_options(doc, runs=3, what="size"):
    """The options every runner of LPC programs takes: (args, driver path,
    whether valgrind counts instructions), or None after saying why the
    driver cannot be run."""
    ap = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=runs, help=f"runs of each {what} (default {runs})")
    ap.add_argument("--driver", default=os.path.join(ROOT, "build", "bin", "driver"),
                    help="driver binary (default build/bin/driver, made by `make build`)")
    ap.add_argument("--no-valgrind", action="store_true", help="skip the instruction counts")
    args = ap.parse_args()
    if args.runs < 1:
        ap.error("--runs must be at least 1")
    driver = os.path.abspath(args.driver)
    if not os.access(driver, os.X_OK):
        print(f"driver not found at {driver}: run `make build` first or pass --driver")
        return None
    return args, driver, not args.no_valgrind and shutil.which("valgrind") is not None


def main():
    options = runner_options(__doc__, runs=5, what="benchmark")
    if options is None:
        return 2
    args, driver, valgrind = options
    lua_path = ensure_lua()
    lua = Lua(lua_path) if lua_path else None
    if not args.no_valgrind and not valgrind:
        print("valgrind is missing: no instruction counts.")

    with tempfile.TemporaryDirectory(prefix="bench_lpc.") as scratch:
        lpc = Lpc(driver, scratch)
        try:
            return report(lpc, lua, valgrind, args.runs)
        except (BenchError, subprocess.TimeoutExpired) as e:
            print(f"error: {e}")
            return 1


def report(lpc, lua, valgrind, runs):
    lpc.startup()  # warms the file cache so the first measured start-up is like the others
    startups = [lpc.startup() for _ in range(runs)]
    startup_wall = statistics.median(w for w, _ in startups)
    startup_cpu = statistics.median(c for _, c in startups)

    print(f"driver {lpc.driver}, {runs} runs each, median times in ms")
    head = (f"{'benchmark':<12} {'size':>10} {'LPC ms':>9} {'Lua ms':>9} {'LPC/Lua':>8} "
            f"{'target':>7}  {'check':<5}")
    if valgrind:
        head += f" {'Ir size':>9} {'LPC Ir':>9} {'Lua Ir':>9} {'Ir ratio':>8}"
    print(head)
    print("-" * len(head))
    clocked = True
    any_drowned = False
    failures = 0
    # Every timing runs before any callgrind run: a process started right
    # after one runs measurably slower for a while.
    lines = []
    for name, size, small, target, _what in BENCHMARKS:
        lpc_times, bases, checks = [], [], set()
        for _ in range(runs):
            checksum, seconds, base = lpc.run(name, size)
            if base is not None:
                clocked = False
                bases.append(base)
            lpc_times.append(seconds)
            checks.add(checksum)
        lpc_ms = statistics.median(lpc_times) * 1e3
        # Work smaller than the start-up's own spread from run to run can't be
        # told from it: say so rather than print a made-up ratio.
        noise_ms = (max(bases) - min(bases)) * 1e3 if len(bases) > 1 else 0.0
        drowned = lpc_ms < noise_ms
        any_drowned |= drowned
        lua_ms = ratio = None
        if lua and lua.has(name):
            lua_times = []
            for _ in range(runs):
                checksum, seconds = lua.run(name, size)
                lua_times.append(seconds)
                checks.add(checksum)
            lua_ms = statistics.median(lua_times) * 1e3
            ratio = lpc_ms / lua_ms if lua_ms > 0 and not drowned else None
        # Every run on both sides must agree, or the two do different work.
        check = "ok" if len(checks) == 1 else "DIFF"
        failures += check != "ok"
        tgt = "-" if target is None else "ahead" if target == 1.0 else f"<={target:g}x"
        lpc_text = f"<{noise_ms:.0f}" if drowned else f"{lpc_ms:.1f}"
        lines.append((name, small,
                      f"{name:<12} {size:>10} {lpc_text:>9} "
                      f"{'-' if lua_ms is None else f'{lua_ms:.1f}':>9} "
                      f"{'-' if ratio is None else f'{ratio:.2f}x':>8} {tgt:>7}  {check:<5}"))
    base_lpc = lpc.instructions("empty") if valgrind else None
    for name, small, line in lines:
        if valgrind:
            # Loading, compiling and building the input are not the work.
            lpc_ir = lpc.run_instructions(name, small)
            lua_ir = lua.instructions(name, small) if lua and lua.has(name) else None
            ir_ratio = f"{lpc_ir / lua_ir:.2f}x" if lua_ir else "-"
            line += f" {small:>9} {millions(lpc_ir):>9} {millions(lua_ir):>9} {ir_ratio:>8}"
        print(line, flush=True)
    print("-" * len(head))
    print(f"empty-world start-up: {startup_wall * 1e3:.1f} ms wall, {startup_cpu * 1e3:.1f} ms CPU, "
          f"median of {runs} (target <= {STARTUP_TARGET_MS:g} ms)"
          + (f", {millions(base_lpc)} instructions" if base_lpc is not None else ""))
    if any_drowned:
        print("<N: the work took less than the N ms by which start-up CPU time varies "
              "between runs; compare the Ir columns instead.")
    # Both sides are timed in CPU time of their process, so the load of a
    # shared machine tilts neither.
    if not clocked:
        print("LPC times: CPU time of the driver process less that of the same program "
              "at size 1 (the driver has no rusage() yet); Lua times: os.clock() (CPU) "
              "around the work.")
    else:
        print("LPC times: rusage() CPU time around run(); Lua times: os.clock() (CPU) "
              "around the work.")
    if valgrind:
        print("Ir: instructions under callgrind at the reduced size 'Ir size', less those of "
              "the same program at that size building its input without running.")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
