#!/usr/bin/env python3
"""Runs the benchmark programs of bench/lpc whose native work must grow in
proportion to their input, each at three sizes a factor 2 apart, and prints
per size the median CPU time of the work and, when valgrind is present, the
instructions of run() alone (a run that stops before run() is subtracted).
Linear work shows as a factor near 2 from one size to the next; quadratic
work as a factor near 4.

    python3 bench/run_scaling.py [--runs N] [--driver PATH] [--no-valgrind]

    explode_delimiter  explode() at delimiters half as long as the text
    sprintf_columns    sprintf column mode, one line per word
    sprintf_table      sprintf table mode, one entry per line
"""

import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
from run_lpc import BenchError, Lpc, millions, runner_options  # noqa: E402

# name, smallest size, what the size counts
PROGRAMS = [
    ("explode_delimiter", 200_000, "bytes of text"),
    ("sprintf_columns", 20_000, "words"),
    ("sprintf_table", 20_000, "entries"),
]
SIZES = (1, 2, 4)


def main():
    options = runner_options(__doc__, runs=3, what="size")
    if options is None:
        return 2
    args, driver, valgrind = options
    with tempfile.TemporaryDirectory(prefix="bench_scaling.") as scratch:
        lpc = Lpc(driver, scratch)
        print(f"{'program':<18} {'size':>9} {'CPU ms':>9} {'x':>5} {'instr':>10} {'x':>5}")
        for name, base, unit in PROGRAMS:
            prev_t = prev_i = None
            for k in SIZES:
                size = base * k
                try:
                    times = [lpc.run(name, size)[1] for _ in range(args.runs)]
                    instr = None
                    if valgrind:
                        instr = (lpc.instructions(f"{name} {size}")
                                 - lpc.instructions(f"{name} {size} build"))
                except BenchError as e:
                    print(f"{name}: {e}")
                    return 1
                t = statistics.median(times)
                tx = f"{t / prev_t:.1f}" if prev_t else "-"
                ix = f"{instr / prev_i:.1f}" if prev_i and instr else "-"
                print(f"{name:<18} {size:>9} {t * 1000:>9.1f} {tx:>5} {millions(instr):>10} {ix:>5}")
                prev_t, prev_i = t, instr
            print(f"{'':<18} (size: {unit})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
