#!/usr/bin/env python3
"""The wall time inside LPC of one compress_file of --bytes (1 MiB by
default) on the volume that holds --dir: once on a quiet volume, and once
right after another program wrote --dd-mb megabytes there (dd without a
sync, so that its blocks are still to be written out), one run each per
driver given; with valgrind present, also the instructions of the efun on
the quiet volume.  The time is the disk's more than the server's: the
output is written out before its input goes, on a volume without a journal
with the whole volume.

    python3 bench/run_compress_file.py --dir /mnt/x --driver build/bin/driver \
        [--driver OTHER ...] [--bytes 1048576] [--dd-mb 1500] [--no-valgrind]
"""

import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_files import tool_instructions  # noqa: E402
from run_lpc import BenchError, Lpc, millions  # noqa: E402

LIBC = ctypes.CDLL(None, use_errno=True)


def write_out_volume(path):
    """Waits until the volume that holds path has written out everything."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        if LIBC.syncfs(fd) != 0:
            raise OSError(ctypes.get_errno(), "syncfs failed")
    finally:
        os.close(fd)


def one_driver(driver, args, valgrind):
    """(quiet seconds, seconds after the large write, instructions or None)."""
    with tempfile.TemporaryDirectory(prefix="bench_compress.", dir=args.dir) as scratch:
        lpc = Lpc(driver, scratch)
        write_out_volume(scratch)
        ok, quiet, _ = lpc.run("compress_file", args.bytes)
        if ok != 1:
            raise BenchError(f"{driver}: compress_file answered {ok}")
        ballast = os.path.join(scratch, "ballast")
        subprocess.run(["dd", "if=/dev/zero", f"of={ballast}", "bs=1M", f"count={args.dd_mb}"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ok, after_dd, _ = lpc.run("compress_file", args.bytes)
        if ok != 1:
            raise BenchError(f"{driver}: compress_file answered {ok} after the large write")
        os.unlink(ballast)
        write_out_volume(scratch)
        ir = tool_instructions(lpc.command(f"compress_file {args.bytes}"), lpc.dir,
                               "f_compress_file") if valgrind else None
        return quiet, after_dd, ir


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True, help="a directory on the volume to measure")
    ap.add_argument("--driver", action="append", required=True)
    ap.add_argument("--bytes", type=int, default=1 << 20)
    ap.add_argument("--dd-mb", type=int, default=1500)
    ap.add_argument("--no-valgrind", action="store_true")
    args = ap.parse_args()
    valgrind = not args.no_valgrind and shutil.which("valgrind")
    print(f"{'driver':<48} {'quiet':>10} {'after dd':>10} {'Ir efun':>10}")
    for driver in args.driver:
        quiet, after_dd, ir = one_driver(os.path.abspath(driver), args, valgrind)
        print(f"{driver:<48} {quiet * 1e3:>8.1f}ms {after_dd * 1e3:>8.1f}ms {millions(ir):>10}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as e:
        sys.exit(str(e))
