"""The system calls of an ordinary overwrite, counted by strace on the
benchmark world's write_file loop (an existing file in a directory already
written in, on the scratch directory's volume, and on ext4 without a
journal, whose directory is written out after each rename): a replacement
by rename makes no more of them than it needs, whatever checks guard it,
and opens its directory once.  Nothing here is timed."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from disk_support import mount_image, own_mounts

DRIVER = os.environ.get("DRIVER", "driver")
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TIMEOUT = 300

# The overwrites' calls: the file's status, write check and attributes, the
# unnamed file opened, looked at, written, looked at for an ACL its
# directory gave it, and closed, and its name and the rename over the file
# (which takes the old file away: an exchange needed a removal after it),
# and the lock that tells every sweep the name is held while it stands:
# its directory's opening, the lock and the closing (name_lock.h).  The
# same descriptor serves the directory's write-out after the rename, where
# the volume has no journal.
# Not counted: the write-outs themselves, the text's before the rename,
# which volumes that do not order a renamed file's text themselves need (a
# journal-less ext4, as some machines' root is, xfs, FUSE) and others do
# not, and on a volume without a journal the directory's after the rename;
# the look at which kind the volume is comes once a run, not once an
# overwrite.
MOST_CALLS = 13
WRITE_OUT = re.compile(r"^\d+ +(fdatasync|sync_file_range|fsync)\(")
DIRECTORY_OPENED = re.compile(r"^\d+ +openat\(AT_FDCWD, .*O_DIRECTORY\) = (\d+)")


def counted(lines):
    """The calls of lines that count (the write-outs left out), and how
    many of them open a directory."""
    n = opened = 0
    for line in lines:
        if DIRECTORY_OPENED.match(line):
            opened += 1
        if not WRITE_OUT.match(line):
            n += 1
    return n, opened


class OverwriteCalls(unittest.TestCase):
    def test_an_overwrite_makes_no_more_calls_than_it_needs(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed (scripts/setup.sh installs it)")
        for volume in ("scratch", "ext4 without a journal"):
            with self.subTest(volume=volume):
                self.count_calls(volume)

    def count_calls(self, volume):
        scratch = tempfile.mkdtemp(prefix="overwrite_calls.")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        world = os.path.join(scratch, "lpc")
        shutil.copytree(os.path.join(SOURCE_DIR, "bench", "lpc"), world)
        if volume != "scratch":
            own_mounts()
            data = os.path.join(world, "mudlib", "data")
            os.makedirs(data, exist_ok=True)
            mount_image(self, "ext4", os.path.join(scratch, "image"), 64 << 20, ("-O", "^has_journal"), data)
        trace = os.path.join(scratch, "trace")
        # Ten overwrites of 2 MB (bench/lpc/mudlib/bench/write_file.c).
        r = subprocess.run(["strace", "-f", "-qq", "-o", trace, DRIVER, "bench.cfg", "-fwrite_file_overwrite 2000000"],
                           cwd=world, capture_output=True, text=True, timeout=TIMEOUT,
                           # (the leak check cannot run under a tracer)
                           env=dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
        if r.returncode != 0 and "ptrace" in r.stderr:
            self.skipTest("strace cannot trace here: " + r.stderr.strip())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("BENCH write_file_overwrite 10 ", r.stdout + r.stderr)
        with open(trace) as f:
            lines = f.read().splitlines()
        # Each overwrite begins with the status of the file by its own name;
        # the calls of the thread that makes it, from one to the next, but
        # for the random source's (drawn for dozens of names at a time) and
        # the write-outs.
        start = re.compile(r'^(\d+) +newfstatat\(AT_FDCWD, "data/overwritten\.txt", .*AT_SYMLINK_NOFOLLOW\)')
        starts = [(i, m.group(1)) for i, line in enumerate(lines) if (m := start.match(line))]
        # The first is the set-up's write, which makes the file, and the
        # second the first overwrite in the directory; the last has no next
        # to end it.
        self.assertGreaterEqual(len(starts), 11, "the overwrites were not found in the trace")
        counts = []
        for (a, pid), (b, _) in zip(starts[2:], starts[3:]):
            counts.append(counted([line for line in lines[a:b] if line.startswith(pid + " ") and " getrandom(" not in line]))
        last = "\n".join(lines[starts[-2][0]:starts[-1][0]])
        self.assertLessEqual(max(n for n, _ in counts), MOST_CALLS, f"calls of each overwrite: {counts}\n{last}")
        self.assertEqual(max(opened for _, opened in counts), 1, f"directories opened: {counts}\n{last}")


if __name__ == "__main__":
    unittest.main()
