"""Database benchmark: 10,000 INSERT statements in one transaction and a
10,000-row SELECT read row by row, through db_exec/db_fetch in the driver and
through the sqlite3 command on the same kind of file.

    python3 bench/db/run_db.py [--driver PATH] [--size N] [--runs N] [--no-valgrind]

Prints the median wall time of each side and their ratio (target: within
2x), then the instructions each side executes under callgrind.  The driver
times the work itself with time_ns(); the sqlite3 command is timed as a
whole process less the time of an empty run, so both exclude start-up.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 600
CONFIG = """name : DB Benchmark
mudlib directory : lib
log directory : /log
include directories : /include
master file : /master
debug log file : debug.log
maximum evaluation cost : 2147483647
"""


def insert_script(n):
    return ("BEGIN;\n" + "".join(f"INSERT INTO t VALUES ({i}, 'name {i}', {i}.5);\n"
                                 for i in range(1, n + 1)) + "COMMIT;\n")


class World:
    def __init__(self, driver, scratch):
        self.driver = driver
        self.dir = os.path.join(scratch, "world")
        self.lib = os.path.join(self.dir, "lib")
        os.makedirs(os.path.join(self.lib, "log"))
        shutil.copy(os.path.join(HERE, "master.c"), self.lib)
        with open(os.path.join(self.dir, "bench.cfg"), "w") as f:
            f.write(CONFIG)
        self.db = os.path.join(self.lib, "bench.db")

    def fresh_table(self, rows=0):
        if os.path.exists(self.db):
            os.remove(self.db)
        sql = "CREATE TABLE t (id INTEGER, name TEXT, score REAL);\n"
        if rows:
            sql += insert_script(rows)
        subprocess.run(["sqlite3", self.db], input=sql, text=True, check=True, timeout=TIMEOUT)

    def command(self, what, n):
        return [self.driver, "bench.cfg", f"-f{what} {n}"]

    def execute(self, what, n):
        """One run of the driver, its output captured."""
        return subprocess.run(self.command(what, n), cwd=self.dir, capture_output=True, text=True,
                              timeout=TIMEOUT)

    def run(self, what, n):
        r = self.execute(what, n)
        for line in r.stdout.splitlines():
            if line.startswith("result "):
                _, checksum, ns = line.split()
                return int(checksum), int(ns) / 1e9
        raise SystemExit(f"driver gave no result for {what} {n}:\n{r.stdout}{r.stderr}")


def sqlite_time(db, sql, empty_sql):
    """Seconds of the sqlite3 command running sql, less an empty run."""
    def timed(text):
        t0 = time.perf_counter()
        subprocess.run(["sqlite3", db], input=text, text=True, stdout=subprocess.DEVNULL,
                       check=True, timeout=TIMEOUT)
        return time.perf_counter() - t0
    return max(timed(sql) - timed(empty_sql), 1e-9)


def callgrind(cmd, cwd, stdin=None):
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                       cwd=cwd, input=stdin, capture_output=True, text=True, timeout=TIMEOUT)
    for line in r.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split()[-1])
    raise SystemExit(f"callgrind failed for {cmd}:\n{r.stderr[-2000:]}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--driver", default=os.path.join(HERE, "..", "..", "build", "bin", "driver"))
    p.add_argument("--size", type=int, default=10000)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--no-valgrind", action="store_true")
    a = p.parse_args()
    n = a.size
    select = f"SELECT id, name, score FROM t ORDER BY id LIMIT {n};\n"
    with tempfile.TemporaryDirectory(prefix="db_bench.") as scratch:
        w = World(os.path.abspath(a.driver), scratch)
        rows = []
        for name, sql, setup_rows in (("insert", insert_script(n), 0), ("fetch", select, n)):
            lpc, native = [], []
            for _ in range(a.runs):
                w.fresh_table(setup_rows)
                checksum, seconds = w.run(name, n)
                lpc.append(seconds)
                want = n if name == "insert" else n * (n + 1) // 2
                if checksum != want:
                    raise SystemExit(f"{name}: checksum {checksum}, want {want}")
                w.fresh_table(setup_rows)
                native.append(sqlite_time(w.db, sql, "SELECT 1;\n"))
            ir = ("-", "-")
            if not a.no_valgrind and shutil.which("valgrind"):
                w.fresh_table(setup_rows)
                lpc_ir = callgrind(w.command(name, n), w.dir)
                w.fresh_table(setup_rows)
                base_ir = callgrind(w.command("none", 0), w.dir)
                w.fresh_table(setup_rows)
                sql_ir = callgrind(["sqlite3", w.db], w.dir, sql)
                empty_ir = callgrind(["sqlite3", w.db], w.dir, "SELECT 1;\n")
                ir = (f"{(lpc_ir - base_ir) / 1e6:.1f}M", f"{(sql_ir - empty_ir) / 1e6:.1f}M")
            lm, nm = statistics.median(lpc), statistics.median(native)
            rows.append((name, lm * 1e3, nm * 1e3, lm / nm, *ir))
    print(f"{'benchmark':10} {'LPC ms':>9} {'sqlite3 ms':>11} {'ratio':>6} {'LPC Ir':>9} "
          f"{'sqlite3 Ir':>11}   (size {n}, target ratio <= 2)")
    for name, lm, nm, ratio, lir, sir in rows:
        print(f"{name:10} {lm:9.1f} {nm:11.1f} {ratio:6.2f} {lir:>9} {sir:>11}")
    print("LPC: time_ns() around the work; sqlite3: the process less an empty run. "
          "Ir: the work's instructions under callgrind, start-up taken off on both sides.")


if __name__ == "__main__":
    sys.exit(main())
