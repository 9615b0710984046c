"""How long one step of the database engine may take under the driver's
bounds: each statement below spends nearly all its time in one call of an
SQL function on values as long as a statement may build (a mebibyte under
the default configuration), where the evaluation limit is not looked at.

    python3 bench/db/run_steps.py [--driver PATH] [--runs N]

Prints the median wall time of each statement and its result (a row count,
or the error text that stopped it).  A time far above the others points at
a function whose work grows faster than its input.
"""

import argparse
import os
import statistics
import sys
import tempfile

from run_db import HERE, World

A = "printf('%.*c', 1000000, 'a')"
NEAR = "printf('%.*c', 300000, 'a') || 'b'"
STATEMENTS = [
    ("build past the bound", "SELECT length(replace(replace(replace(replace(hex(zeroblob(50000000)), "
                             "'0', 'ab'), 'a', 'cc'), 'b', 'dd'), 'c', 'ee'))"),
    ("upper", f"SELECT length(upper({A}))"),
    ("replace, every byte", f"SELECT length(replace({A}, 'a', 'b'))"),
    ("replace, near match", f"SELECT length(replace({A}, {NEAR}, ''))"),
    ("instr, near match", f"SELECT instr({A}, {NEAR})"),
    ("ltrim, long set", f"SELECT length(ltrim({A}, printf('%.*c', 80000, 'b') || 'a'))"),
    ("like, longest pattern", f"SELECT {A} LIKE '%' || printf('%.*c', 126, 'a') || 'b'"),
    ("glob, longest set", f"SELECT {A} GLOB '*[' || printf('%.*c', 125, 'b') || ']'"),
    ("like, too long", f"SELECT {A} LIKE '%' || printf('%.*c', 127, 'a') || 'b'"),
    ("json_patch, 20000 keys", "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 20000), "
                               "o(x, y) AS MATERIALIZED (SELECT json_group_object('k' || i, 0), "
                               "json_group_object('q' || i, 0) FROM k) SELECT length(json_patch(x, y)) FROM o"),
]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--driver", default=os.path.join(HERE, "..", "..", "build", "bin", "driver"))
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="db_steps.") as scratch:
        w = World(os.path.abspath(a.driver), scratch)
        with open(os.path.join(w.lib, "steps.sql"), "w") as f:
            f.write("\n".join(sql for _, sql in STATEMENTS))
        times = [[] for _ in STATEMENTS]
        results = [None] * len(STATEMENTS)
        for _ in range(a.runs):
            for line in w.execute("steps", 0).stdout.splitlines():
                if line.startswith("step "):
                    _, i, ns, result = line.split(" ", 3)
                    times[int(i)].append(int(ns) / 1e6)
                    results[int(i)] = result
    print(f"{'statement':24} {'ms':>9}  result")
    for (name, _), t, r in zip(STATEMENTS, times, results):
        print(f"{name:24} {statistics.median(t) if t else float('nan'):9.1f}  {r}")


if __name__ == "__main__":
    sys.exit(main())
