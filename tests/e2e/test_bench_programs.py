"""The benchmark programs under bench/ still load and do their work: each LPC
program, run through the driver at a small size, gives the checksum that the
same work gives in Python, and so does its Lua twin when lua5.4 is present.
Nothing here is timed."""

import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

DRIVER = os.environ.get("DRIVER", "driver")
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BENCH_DIR = os.path.join(SOURCE_DIR, "bench")
TIMEOUT = 60

sys.path.insert(0, BENCH_DIR)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import run_file_calls  # noqa: E402  (the file calls counted)
import run_files  # noqa: E402  (the file benchmarks' list)
import run_lpc  # noqa: E402  (the runner's parsing and program list)
import run_timing  # noqa: E402  (the programs that work in the main loop)


def lcg_numbers(count, x=12345):
    for _ in range(count):
        x = (x * 1103515245 + 12345) & 2147483647
        yield x


def weighted(sorted_numbers):
    return sum(v * ((i & 7) + 1) for i, v in enumerate(sorted_numbers))


def quicksort_checksum(n):
    numbers = list(lcg_numbers(8 * n))
    return sum(weighted(sorted(numbers[k * n:(k + 1) * n])) for k in range(8))


def strings_checksum(n):
    line, total = "", 0
    for i in range(n):
        line += f"{i}:{i * 3},"
        if len(line) >= 1024:
            total, line = total + len(line), ""
    return total + len(line)


def bench_lines(n):
    return [f"user{i} {i * 7 % 1000} room{i % 97} end" for i in range(n)]


def sscanf_checksum(n):
    total = 0
    for line in bench_lines(n):
        m = re.match(r"(.*?) (\d+) room(\d+) end", line)
        total += int(m.group(2)) + int(m.group(3)) + len(m.group(1))
    return total


def regexp_checksum(n):
    # Python's re agrees with the engine on these patterns.
    return sum(bool(re.search(p, line)) for line in bench_lines(n)
               for p in (r"^user[0-9]*3 ", r"room[0-9]*7 end$"))


def fib(n):
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b
    return a


def terminal_colour_lines(n, wrap=40, indent=4):
    """Lines of the bench text wrapped greedily: the first input line starts
    at column 0, every later one (after a newline) and every continuation at
    the indent."""
    fixed = "the quick brown fox jumps over the lazy dog and keeps on running".split()
    total = 0
    for i in range(n):
        col, lines = (0 if i == 0 else indent) + 6, 1
        for w in fixed:
            if col + 1 + len(w) <= wrap:
                col += 1 + len(w)
            else:
                lines, col = lines + 1, indent + len(w)
        total += lines
    return total


# name -> (small size, the checksum the program must give at that size)
CASES = {
    "fib": (15, fib(15)),
    "loop": (1000, 1000 * 1001 // 2),
    "strings": (500, strings_checksum(500)),
    "sort": (300, weighted(sorted(lcg_numbers(300)))),
    "quicksort": (100, quicksort_checksum(100)),
    "mapping": (400, 400 * 399 // 2 + 400),
    "call_other": (300, 300 * 299 // 2),
    "local_calls": (300, 300 * 299 // 2),
    "sscanf": (500, sscanf_checksum(500)),
    "regexp": (500, regexp_checksum(500)),
    "clone_destruct": (300, sum(3 + i % 7 for i in range(300))),
    "room": (5, 5 * 1000),
    "terminal_colour": (300, terminal_colour_lines(300)),
    # every sentence calls its do_ function, as did the one parsed in prepare()
    "parse_sentence": (8, 8 + 8 + 1),
    # every cut of the words into five pieces asks can_, which refuses: the
    # answer is the master's, the kind of error (6)
    "parse_steps": (12, math.comb(12 - 1, 4) + 6),
}

# The main-loop programs of run_timing.py: name -> (small size, checksum).
TIMING_CASES = {
    "call_other": (300, 300 * 299 // 2),
    "call_outs": (300, 300 * 299 // 2),
    "heart_beats": (20, 20 * run_timing.CYCLES),
    "heart_beats_x2": (10, 10 * 2 * run_timing.CYCLES),
}


def saved_mapping_size(n):
    entries = sum(len(f'"k{i}":{i},') for i in range(n))
    return len("#/bench/save_object.c\n") + len("data ([])\n") + entries


# The file benchmarks: name -> (small size, checksum).  read_file writes its
# file in blocks of 1000 lines of 100 bytes; the write_file programs count
# their writes, 20 MB of them.
FILE_CASES = {
    "save_object": (50, saved_mapping_size(50)),
    "restore_object": (50, 50 + 49),
    "read_file": (1000, 100_000),
    "write_file_append": (2_000_000, 10),
    "write_file_overwrite": (2_000_000, 10),
}

# The program of run_compress_file.py: compress_file's answer.
COMPRESS_CASES = {"compress_file": (100_000, 1)}

# The programs of run_file_calls.py: the calls that succeeded.
FILE_CALL_CASES = {f"calls_{kind}": (5, 5) for _, kind, _, _ in run_file_calls.CASES}


class BenchPrograms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="bench_test.")
        cls.world = os.path.join(cls.scratch, "lpc")
        shutil.copytree(os.path.join(BENCH_DIR, "lpc"), cls.world)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def driver(self, flag):
        return subprocess.run([DRIVER, "bench.cfg", "-f" + flag], cwd=self.world,
                              capture_output=True, text=True, timeout=TIMEOUT)

    def test_every_benchmark_has_a_case(self):
        self.assertEqual(sorted(CASES), sorted(b[0] for b in run_lpc.BENCHMARKS))

    def test_lpc_programs_give_their_checksums(self):
        for name, (size, want) in CASES.items():
            with self.subTest(name=name):
                r = self.driver(f"{name} {size}")
                out = r.stdout + r.stderr
                self.assertEqual(r.returncode, 0, out)
                self.assertEqual(run_lpc.parse_result(name, out)[0], want, out)

    def test_main_loop_programs_give_their_checksums(self):
        self.assertLessEqual({p[0] for p in run_timing.PROGRAMS}, set(TIMING_CASES))
        self.check_checksums(TIMING_CASES)

    def test_file_programs_give_their_checksums(self):
        self.assertEqual(sorted(FILE_CASES), sorted({b[0] for b in run_files.BENCHMARKS}))
        self.check_checksums({**FILE_CASES, **COMPRESS_CASES, **FILE_CALL_CASES})

    def check_checksums(self, cases):
        for name, (size, want) in cases.items():
            with self.subTest(name=name):
                r = self.driver(f"{name} {size}")
                out = r.stdout + r.stderr
                self.assertEqual(r.returncode, 0, out)
                self.assertEqual(run_lpc.parse_result(name, out)[0], want, out)

    def test_empty_world_starts_and_stops(self):
        r = self.driver("empty")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_build_mode_prepares_without_running(self):
        # What the runner subtracts from an instruction count: no run, so no
        # checksum, and no time.
        r = self.driver("sscanf 500 build")
        out = r.stdout + r.stderr
        self.assertEqual(r.returncode, 0, out)
        self.assertEqual(run_lpc.parse_result("sscanf", out), (0, None), out)

    def test_bad_benchmark_fails_with_a_message(self):
        for flag in ("no_such_program 10", "fib", "fib 5 sideways"):
            with self.subTest(flag=flag):
                r = self.driver(flag)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("BENCH-ERROR", r.stdout + r.stderr)

    @unittest.skipUnless(shutil.which("lua5.4"), "lua5.4 is not installed")
    def test_lua_programs_give_the_same_checksums(self):
        lua = run_lpc.Lua(shutil.which("lua5.4"))
        for name, (size, want) in CASES.items():
            if not lua.has(name):
                continue
            with self.subTest(name=name):
                self.assertEqual(lua.run(name, size)[0], want)


if __name__ == "__main__":
    unittest.main(verbosity=2)
