#!/usr/bin/env python3
"""Runs the file benchmarks of bench/lpc through the driver and prints, per
benchmark, the median time of the work beside `gzip -c` and `cat` of the same
bytes (the save file, or the file read), and with valgrind present the
instructions of each (the driver's counted inside the efun only, so set-up
and start-up stay out).

    python3 bench/run_files.py [--runs N] [--driver PATH] [--no-valgrind]

    save_object     save_object of an object holding a mapping of N entries
    restore_object  restore_object of that save
    read_file       read_file of an N-byte file in ranges of 1000 lines
    write_file_append     write_file appending N bytes, about 20 MB in all
    write_file_overwrite  write_file of N bytes over a file, as often

The write_file rows have no gzip or cat beside them.

Then the growth of save_object's time from N to 10N entries, beside its
target (a walk in hash order over scattered memory must not turn 10x the
entries into much more than 10x the time).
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
from run_lpc import COLLECTED, ROOT, BenchError, Lpc, millions  # noqa: E402

# name, size, what the size counts, the file whose bytes gzip and cat get,
# the efun whose instructions are counted
BENCHMARKS = [
    ("save_object", 100_000, "mapping entries", "data/saved_mapping.o", "f_save_object"),
    ("restore_object", 100_000, "mapping entries", "data/restore_mapping.o", "f_restore_object"),
    ("read_file", 10_000_000, "bytes", "data/lines.txt", "f_read_file"),
    ("write_file_append", 1_000, "bytes a write", None, "f_write_file"),
    ("write_file_append", 10_000_000, "bytes a write", None, "f_write_file"),
    ("write_file_overwrite", 1_000, "bytes a write", None, "f_write_file"),
    ("write_file_overwrite", 10_000_000, "bytes a write", None, "f_write_file"),
]

# name, smaller size, larger size, target ratio of the larger time to the smaller
SCALING = [("save_object", 100_000, 1_000_000, 15.0)]


def tool_seconds(cmd, runs):
    """Median wall seconds of a command whose output is thrown away."""
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True, timeout=600)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def tool_instructions(cmd, cwd=None, only=None):
    """Instructions a command executes under callgrind (only inside the
    function named `only`, when given); its output is thrown away."""
    toggle = [f"--toggle-collect={only}*"] if only else []
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + toggle + cmd,
                       cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=1200)
    m = COLLECTED.search(r.stderr)
    if r.returncode != 0 or not m:
        raise BenchError(f"callgrind of {' '.join(cmd)} failed (status {r.returncode})")
    return int(m.group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--driver", default=os.path.join(ROOT, "build", "bin", "driver"))
    ap.add_argument("--no-valgrind", action="store_true")
    args = ap.parse_args()
    valgrind = not args.no_valgrind and shutil.which("valgrind")
    rows = []
    with tempfile.TemporaryDirectory(prefix="bench_files.") as scratch:
        lpc = Lpc(os.path.abspath(args.driver), scratch)
        for name, size, unit, data, efun in BENCHMARKS:
            times, checksum = [], None
            for _ in range(args.runs):
                checksum, seconds, _base = lpc.run(name, size)
                times.append(seconds)
            path = data and os.path.join(lpc.dir, "mudlib", data)
            nbytes = os.path.getsize(path) if path else size
            gzip_s = cat_s = ir = gzip_ir = cat_ir = None
            if path:
                gzip_s = tool_seconds(["gzip", "-c", path], args.runs)
                cat_s = tool_seconds(["cat", path], args.runs)
            if valgrind:
                ir = tool_instructions(lpc.command(f"{name} {size}"), lpc.dir, efun)
                if path:
                    gzip_ir = tool_instructions(["gzip", "-c", path])
                    cat_ir = tool_instructions(["cat", path])
            rows.append((name, f"{size} {unit}", nbytes, checksum, statistics.median(times), gzip_s, cat_s,
                         ir, gzip_ir, cat_ir))
    def ms(t):
        return "-" if t is None else f"{t * 1e3:.1f}ms"

    print(f"{'benchmark':<21} {'size':<24} {'bytes':>10} {'driver':>9} {'gzip -c':>9} {'cat':>9}"
          f" {'Ir driver':>10} {'Ir gzip':>10} {'Ir cat':>10}")
    for name, size, nbytes, _sum, t, g, c, ir, gir, cir in rows:
        print(f"{name:<21} {size:<24} {nbytes:>10} {ms(t):>9} {ms(g):>9} {ms(c):>9}"
              f" {millions(ir):>10} {millions(gir):>10} {millions(cir):>10}")
    for name, small, large, target in SCALING:
        with tempfile.TemporaryDirectory(prefix="bench_files.") as scratch:
            lpc = Lpc(os.path.abspath(args.driver), scratch)
            times = {n: statistics.median(lpc.run(name, n)[1] for _ in range(args.runs))
                     for n in (small, large)}
        ratio = times[large] / max(times[small], 1e-9)
        print(f"{name} {small} -> {large} entries: {times[small] * 1e3:.1f}ms -> {times[large] * 1e3:.1f}ms,"
              f" {ratio:.1f}x (target <= {target:g}x)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as e:
        print(e, file=sys.stderr)
        sys.exit(1)
