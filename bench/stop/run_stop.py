"""The stop with a builder's queue: how long SIGTERM takes to end the driver
and how much memory the driver holds meanwhile.

    python3 bench/stop/run_stop.py [--driver PATH] [--rows N]

    statements  60 statements of about two seconds each (a recursive count
                of --rows rows), queued on one handle
    reads       8,000 reads of a 256 KiB file, queued behind two such
                statements so that none has started when the stop comes

For each: the seconds from SIGTERM to the end of the process, the CPU
seconds the process used in all (the stop waits rather than works, so the
wall figure is a bound, not a cost), the resident memory just before
SIGTERM and the peak resident memory of the whole run (the kernel's high
water mark, read when the process is reaped), and the driver's own lines
about what the stop left undone.  A sanitizer build holds freed memory in
its quarantine: run it with ASAN_OPTIONS=quarantine_size_mb=0 for figures
near those of a plain build.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CONFIG = """name : Stop Benchmark
mudlib directory : lib
log directory : /log
include directories : /include
master file : /master
debug log file : debug.log
maximum read file size : 262144
"""
READ_SIZE = 256 * 1024

# the flag's scenario, requests it queues
SCENARIOS = [("statements", 60), ("reads", 8000)]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wait_for(path, text, proc):
    """Waits until the driver's output holds text (True) or it ends."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and proc.poll() is None:
        with open(path, errors="replace") as f:
            if text in f.read():
                return True
        time.sleep(0.05)
    return False


def catches_sigterm(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("SigCgt:"):
                return bool(int(line.split()[1], 16) >> (signal.SIGTERM - 1) & 1)
    return False


def run(driver, scratch, name, n, rows):
    world = os.path.join(scratch, name)
    lib = os.path.join(world, "lib")
    os.makedirs(os.path.join(lib, "log"))
    shutil.copy(os.path.join(HERE, "master.c"), lib)
    with open(os.path.join(lib, "big.txt"), "wb") as f:
        f.write(b"y" * READ_SIZE)
    with open(os.path.join(world, "bench.cfg"), "w") as f:
        f.write(CONFIG)
    out_path = os.path.join(world, "out.txt")
    with open(out_path, "w") as out:
        proc = subprocess.Popen([driver, f"-f{name} {n} {rows}", "bench.cfg"], cwd=world,
                                stdout=out, stderr=subprocess.STDOUT)
    pid = proc.pid
    if not wait_for(out_path, "Initializations complete.\n", proc):
        raise SystemExit(f"{name}: the driver did not start:\n{open(out_path).read()[-2000:]}")
    while not catches_sigterm(pid):
        time.sleep(0.01)
    before = rss_kib(pid)
    t0 = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    # Reaped here rather than by proc.wait(): wait4 gives the child's own
    # peak resident memory.
    _, status, usage = os.wait4(pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    seconds = time.monotonic() - t0
    with open(out_path, errors="replace") as f:
        undone = [line.rstrip("\n") for line in f if line.startswith("Asynchronous requests")]
    return {
        "status": proc.returncode,
        "seconds": seconds,
        "cpu": usage.ru_utime + usage.ru_stime,
        "before_mib": before / 1024,
        "peak_mib": usage.ru_maxrss / 1024,
        "undone": undone,
    }


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--driver", default=os.path.join(ROOT, "build", "bin", "driver"))
    p.add_argument("--rows", type=int, default=5_000_000)
    a = p.parse_args()
    driver = os.path.abspath(a.driver)
    print(f"{'scenario':11} {'queued':>7} {'exit s':>7} {'cpu s':>6} {'RSS before MiB':>15} "
          f"{'peak MiB':>9}  status")
    notes = []
    with tempfile.TemporaryDirectory(prefix="stop_bench.") as scratch:
        for name, n in SCENARIOS:
            r = run(driver, scratch, name, n, a.rows)
            print(f"{name:11} {n:7} {r['seconds']:7.1f} {r['cpu']:6.1f} {r['before_mib']:15.1f} "
                  f"{r['peak_mib']:9.1f}  {r['status']}")
            notes += [f"  {name}: {line}" for line in r["undone"]]
    print("What the stop reported left undone:")
    print("\n".join(notes) if notes else "  (nothing)")


if __name__ == "__main__":
    sys.exit(main())
