"""Runs one LPC test file of the harness mudlib: copies the mudlib into a
scratch directory, starts the driver there with "-f" naming the file, and
passes when the driver exits 0 after the line "N passed, 0 failed".

    DRIVER=/path/to/driver python3 run_lpc_test.py test/example.c
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Only a guard against a hang: a test file took up to two minutes on a loaded
# machine beside four other writers to its disk.
TIMEOUT = 600


def main():
    if len(sys.argv) != 2:
        print("usage: run_lpc_test.py TEST_FILE (relative to the mudlib)", file=sys.stderr)
        return 2
    test_file = "/" + sys.argv[1].lstrip("/")
    driver = os.environ.get("DRIVER", "driver")
    with tempfile.TemporaryDirectory(prefix="lpc_test.") as scratch:
        shutil.copytree(os.path.join(HERE, "mudlib"), os.path.join(scratch, "mudlib"))
        shutil.copy(os.path.join(HERE, "harness.cfg"), scratch)
        os.makedirs(os.path.join(scratch, "log"), exist_ok=True)
        os.makedirs(os.path.join(scratch, "mudlib", "log"), exist_ok=True)
        try:
            # Local time is UTC, so tests can expect exact time texts.  A
            # failure may print a text that is no UTF-8 (a string cut inside
            # a character): it is shown with U+FFFD rather than lost.
            r = subprocess.run([driver, "harness.cfg", "-f" + test_file], cwd=scratch,
                               capture_output=True, text=True, errors="replace", timeout=TIMEOUT,
                               env=dict(os.environ, TZ="UTC"))
        except subprocess.TimeoutExpired as e:
            print(f"{test_file}: driver did not finish in {TIMEOUT} s\n{e.stdout or ''}")
            return 1
    lines = r.stdout.splitlines()
    # The harness's own lines follow the driver's start-up.
    start = next((i for i, l in enumerate(lines) if l.startswith("Calling master::flag")), 0)
    print("\n".join(lines[start:]))
    if r.stderr:
        print(r.stderr, file=sys.stderr)
    summary = next((l for l in reversed(lines) if re.fullmatch(r"\d+ passed, \d+ failed", l)), None)
    if summary is None:
        print(f"{test_file}: no summary line; driver exit status {r.returncode}")
        return 1
    passed, failed = map(int, re.findall(r"\d+", summary))
    if r.returncode != (1 if failed else 0):
        print(f"{test_file}: exit status {r.returncode} does not match '{summary}'")
        return 1
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
