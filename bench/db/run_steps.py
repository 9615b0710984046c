"""How long one step of the database engine may take under the driver's
bounds: each statement below spends nearly all its time in one call of an
SQL function on values as long as a statement may build (a mebibyte under
the default configuration), where the evaluation limit is not looked at.

    python3 bench/db/run_steps.py [--driver PATH] [--runs N]

Prints the median wall time of each statement and its result (the first
value of its first row, or the error text that stopped it).  A time far
above the others points at a function whose work grows faster than its
input.  The statements of UTF16_STATEMENTS run in a database whose text is
UTF-16, where the engine converts text and blobs before a function reads
them.
"""

import argparse
import os
import statistics
import sys
import tempfile

from run_db import HERE, World

A = "printf('%.*c', 1000000, 'a')"
NEAR = "printf('%.*c', 300000, 'a') || 'b'"
# K continuation bytes (0x80): the end of a text that a character of a trim
# set as long as the text itself could match at every step.
def continuations(k):
    return f"replace(hex(zeroblob({k})), '00', CAST(X'80' AS TEXT))"
# An object of n members named prefix || i (or by the expression name, of i),
# each of the value given, as JSON text.
def members(n, prefix, name=None, value="0"):
    name = name or f"'{prefix}' || i"
    return (f"(WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {n}) "
            f"SELECT json_group_object({name}, {value}) FROM k)")
# An array of 126 zeros: 128 of the engine's nodes with its name, 2 KiB.
ARRAY_126 = "json('[' || substr(replace(hex(zeroblob(126)), '00', '0,'), 1, 251) || ']')"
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
    ("rtrim, long continuations", "SELECT length(rtrim('a' || r, CAST(X'80' AS TEXT) || CAST(X'C0' AS TEXT) || r)) "
                                  f"FROM (SELECT {continuations(200000)} AS r)"),
    ("json_patch, {} 100000", f"SELECT length(json_patch('{{}}', {members(100000, '')}))"),
    ("json_patch, nested", "SELECT length(json_patch(json_object('n', " + members(5000, 'k') + "), "
                           + members(3402, 'q') + "))"),
    # Names of another length are passed over at a step each.
    ("json_patch, other lengths", "SELECT length(json_patch(" + members(8192, '', "printf('%06d', i)") + ", "
                                  + members(8192, '', "printf('%07d', i)", 'NULL') + "))"),
    # The slowest lookups: long names alike up to their last bytes.
    ("json_patch, 170-byte names", "SELECT length(json_patch(" + members(5792, '', "printf('%0170d', i)") + ", "
                                   + members(5792, '', "printf('%0170d', i + 1000000)", 'NULL') + "))"),
    # Names as long as a value may hold that differ at their first bytes:
    # the lookups stop there, however long the names are.
    ("json_patch, long names unlike", "SELECT length(json_patch("
                                      + members(15, '', "printf('%02d', i) || printf('%.*c', 65000, 'x')") + ", "
                                      + members(15, '', "printf('%03d', i + 100) || printf('%.*c', 64999, 'x')",
                                                'NULL') + "))"),
    # Each name read past an array far from the last in memory.
    ("json_patch, arrays apart", "SELECT length(json_patch(" + members(2000, 'k', value=ARRAY_126) + ", "
                                 + members(16000, '', "printf('%06d', i)", 'NULL') + "))"),
]
UTF16_STATEMENTS = [
    ("utf-16", "PRAGMA encoding = 'UTF-16le'"),
    ("instr, odd blob (UTF-16)", "SELECT instr('hello', x'61') || ',' || instr('', x'61')"),
    # Two bytes a character: half as many make the same mebibyte.
    ("instr, near match (UTF-16)", "SELECT instr(printf('%.*c', 500000, 'a'), "
                                   "printf('%.*c', 150000, 'a') || 'b')"),
]


def run_set(w, statements, runs):
    """Median milliseconds and last result of each statement, each run in a
    new database."""
    with open(os.path.join(w.lib, "steps.sql"), "w") as f:
        f.write("\n".join(sql for _, sql in statements))
    times = [[] for _ in statements]
    results = [None] * len(statements)
    for _ in range(runs):
        for line in w.execute("steps", 0).stdout.splitlines():
            if line.startswith("step "):
                _, i, ns, result = line.split(" ", 3)
                times[int(i)].append(int(ns) / 1e6)
                results[int(i)] = result
    return [(name, statistics.median(t) if t else float("nan"), r)
            for (name, _), t, r in zip(statements, times, results)]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--driver", default=os.path.join(HERE, "..", "..", "build", "bin", "driver"))
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="db_steps.") as scratch:
        w = World(os.path.abspath(a.driver), scratch)
        rows = run_set(w, STATEMENTS, a.runs) + run_set(w, UTF16_STATEMENTS, a.runs)[1:]
    print(f"{'statement':26} {'ms':>9}  result")
    for name, ms, r in rows:
        print(f"{name:26} {ms:9.1f}  {r}")


if __name__ == "__main__":
    sys.exit(main())
