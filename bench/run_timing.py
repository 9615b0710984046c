#!/usr/bin/env python3
"""Runs the benchmark programs that work in the driver's main loop -- call-outs
and heart beats -- and prints the cost of one call-out and of one heart beat
beside the cost of one call_other, with their ratio and its target, as times
(median of several runs) and, when valgrind is present, as instructions.

    python3 bench/run_timing.py [--runs N] [--driver PATH] [--no-valgrind]

The programs time their own work with time_ns(): for call-outs the scheduling
and the firing, for heart beats the cycles themselves, never the wait for the
next tick.
"""

import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True
import run_lpc  # noqa: E402  (the benchmark world, its result lines and callgrind)

CYCLES = 100  # heart beat cycles of /bench/heart_beats (twice that for _x2)

# name, full size, reduced size for instruction counts, operations per size
# unit, what an operation is.
PROGRAMS = [
    # A million call_others take ~50 ms: well above the millisecond resolution
    # of the CPU clock the program is timed with.
    ("call_other", 1_000_000, 10_000, 1, "call_other"),
    ("call_outs", 100_000, 10_000, 1, "call-out"),
    ("heart_beats", 10_000, 1_000, CYCLES, "heart beat"),
]
TARGET = 2.0  # each operation within this factor of one call_other


def per_op_ns(lpc, name, size, ops, runs):
    times = []
    for _ in range(runs):
        _checksum, seconds, _base = lpc.run(name, size)
        times.append(seconds * 1e9 / (size * ops))
    return statistics.median(times)


def per_op_ir(lpc, name, small, ops):
    if name == "heart_beats":
        # The same objects over twice the cycles: the difference is heart
        # beats alone, without the making of the objects.
        extra = lpc.instructions(f"heart_beats_x2 {small}") - lpc.instructions(f"heart_beats {small}")
        return extra / (small * ops)
    return (lpc.instructions(f"{name} {small}") - lpc.instructions(f"{name} 1")) / (small - 1)


def main():
    options = run_lpc.runner_options(__doc__, runs=5, what="program")
    if options is None:
        return 2
    args, driver, valgrind = options

    with tempfile.TemporaryDirectory(prefix="bench_timing.") as scratch:
        lpc = run_lpc.Lpc(driver, scratch)
        try:
            times = {name: per_op_ns(lpc, name, size, ops, args.runs)
                     for name, size, _small, ops, _what in PROGRAMS}
            irs = ({name: per_op_ir(lpc, name, small, ops)
                    for name, _size, small, ops, _what in PROGRAMS} if valgrind else {})
        except (run_lpc.BenchError, subprocess.TimeoutExpired) as e:
            print(f"error: {e}")
            return 1

    head = f"{'operation':<12} {'size':>8} {'ns/op':>8} {'x call_other':>12} {'target':>7}"
    if valgrind:
        head += f" {'Ir/op':>8} {'Ir x c_o':>9}"
    print(f"driver {driver}, median of {args.runs} runs")
    print(head)
    print("-" * len(head))
    for name, size, _small, ops, what in PROGRAMS:
        ratio = times[name] / times["call_other"]
        line = (f"{what:<12} {size * ops:>8} {times[name]:>8.1f} {ratio:>11.2f}x "
                f"{'-' if name == 'call_other' else f'<={TARGET:g}x':>7}")
        if valgrind:
            line += f" {irs[name]:>8.0f} {irs[name] / irs['call_other']:>8.2f}x"
        print(line)
    print("-" * len(head))
    print("ns/op: time_ns() around the work in the driver (Release build), per operation;"
          " heart beats are objects x cycles.")
    if valgrind:
        print("Ir/op: instructions under callgrind at the reduced size, per operation.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
