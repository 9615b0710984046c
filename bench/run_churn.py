#!/usr/bin/env python3
"""Object churn: loops that make objects and destruct them again.

    python3 bench/run_churn.py [--runs N] [--driver PATH] [--no-valgrind]

heart_beat_churn  clone, set_heart_beat(1) and destruct, n times in one
                  execution, at three sizes: the cost per object must stay
                  flat as n grows (a cost that grows with n is quadratic work).
                  CPU time of run() per object, and with valgrind the
                  instructions per object at smaller sizes.
destruct_memory   a million clones made and destructed, 2,000 per main-loop
                  turn: the peak resident memory of the driver (ru_maxrss)
                  beside that of the empty world, and the time of the work.
                  Destructed objects must not pile up until the periodic sweep.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
from run_lpc import BenchError, Lpc, parse_result, runner_options  # noqa: E402

CHURN_SIZES = [20_000, 40_000, 80_000]
CHURN_IR_SIZES = [5_000, 10_000, 20_000]
# Within this factor of the smallest size's cost per object at every size.
CHURN_FLAT_TARGET = 1.5
MEMORY_CYCLES = 1_000_000


def main():
    options = runner_options(__doc__, runs=3, what="size")
    if options is None:
        return 2
    args, driver, valgrind = options

    with tempfile.TemporaryDirectory(prefix="bench_churn.") as scratch:
        lpc = Lpc(driver, scratch)
        try:
            return report(lpc, args.runs, valgrind)
        except (BenchError, subprocess.TimeoutExpired) as e:
            print(f"error: {e}")
            return 1


def rss_run(lpc, flag):
    """(peak resident MiB, wall seconds, output) of one driver process, read
    from its own rusage as it is reaped."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(lpc.command(flag), cwd=lpc.dir, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    out = proc.stdout.read()
    _pid, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - t0
    if proc.returncode != 0:
        raise BenchError(f"{flag}: driver exit status {proc.returncode}")
    return usage.ru_maxrss / 1024, wall, out.decode(errors="replace")


def report(lpc, runs, valgrind):
    print(f"driver {lpc.driver}, median of {runs} runs")
    print()
    head = f"{'heart_beat_churn':<16} {'size':>8} {'CPU ms':>9} {'us/object':>10} {'x smallest':>10}"
    if valgrind:
        head += f" {'Ir size':>8} {'Ir/object':>10} {'x smallest':>10}"
    print(head)
    print("-" * len(head))
    per_object, ir_per_object = [], []
    for size, small in zip(CHURN_SIZES, CHURN_IR_SIZES):
        times = []
        for _ in range(runs):
            _checksum, seconds, _base = lpc.run("heart_beat_churn", size)
            times.append(seconds)
        cpu = statistics.median(times)
        per_object.append(cpu * 1e6 / size)
        line = (f"{'':<16} {size:>8} {cpu * 1e3:>9.1f} {per_object[-1]:>10.2f} "
                f"{per_object[-1] / per_object[0]:>9.2f}x")
        if valgrind:
            ir_per_object.append(lpc.run_instructions("heart_beat_churn", small) / small)
            line += (f" {small:>8} {ir_per_object[-1]:>10.0f} "
                     f"{ir_per_object[-1] / ir_per_object[0]:>9.2f}x")
        print(line, flush=True)
    flat = max(per_object) / per_object[0] <= CHURN_FLAT_TARGET
    print(f"cost per object within {CHURN_FLAT_TARGET:g}x of the smallest size's: "
          f"{'yes' if flat else 'NO'}")
    print()

    empty_rss = statistics.median(rss_run(lpc, "empty")[0] for _ in range(runs))
    results = []
    for _ in range(runs):
        rss, wall, out = rss_run(lpc, f"destruct_memory {MEMORY_CYCLES}")
        made, ns = parse_result("destruct_memory", out)
        if made != MEMORY_CYCLES:
            raise BenchError(f"destruct_memory made {made} objects, not {MEMORY_CYCLES}")
        results.append((rss, wall, ns))
    rss = statistics.median(r for r, _, _ in results)
    wall = statistics.median(w for _, w, _ in results)
    work = statistics.median(n for _, _, n in results) / 1e9
    print(f"destruct_memory: {MEMORY_CYCLES} clones made and destructed, 2,000 per main-loop turn")
    print(f"  peak resident memory {rss:.0f} MiB (empty world {empty_rss:.0f} MiB, "
          f"{(rss - empty_rss) * 1024 * 1024 / MEMORY_CYCLES:.0f} bytes per object made)")
    print(f"  work {work * 1e3:.0f} ms ({work * 1e9 / MEMORY_CYCLES:.0f} ns per object), "
          f"process {wall:.1f} s wall")
    return 0 if flat else 1


if __name__ == "__main__":
    sys.exit(main())
