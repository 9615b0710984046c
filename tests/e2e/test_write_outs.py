"""What a replacement and a rename over a name write out before the rename,
seen by strace on small volumes of several kinds: the rename efun does
what an overwrite does on the same volume, whatever the name it replaces
holds, and each volume is given what it needs (nothing on tmpfs, the text
written and waited for on ext4 with its defaults, fdatasync on ext4
without a journal, and there the directory's fsync after the rename, which
frees the old file's inode).  Each rename's new file is first made at a free
name, which on ext4 without a journal is written out whole as it gets its
name.  Nothing here is timed."""

import os
import re
import shutil
import subprocess
import unittest

from disk_support import DRIVER, TIMEOUT, Scratch, die_with_test

WRITE_OUT = re.compile(r"^\d+ +(fdatasync|fsync|sync_file_range|syncfs)\(")
LINE = re.compile(r'^\d+ +write\(1, "([^"\\]*)\\n"')
STEPS = ("overwrite", "rename over a file", "rename over a link")
# volume, mkfs options, the calls that make a file at a free name, and the
# calls each write makes before its rename and after it
VOLUMES = [("tmpfs", (), [], []), ("ext4", (), [], ["sync_file_range"]),
           ("ext4", ("-O", "^has_journal"), ["fsync"], ["fdatasync", "fsync"])]


class WriteOuts(unittest.TestCase):
    def test_a_rename_writes_out_what_an_overwrite_does(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed (scripts/setup.sh installs it)")
        for fs, options, made, calls in VOLUMES:
            with self.subTest(fs=fs, options=options):
                w = Scratch(self, 64 << 20 if fs != "tmpfs" else "64m", fs, options)
                for name in ("a.txt", "r.txt", "l.old"):
                    w.write("disk/" + name, b"old text\n" * 100)
                os.symlink("l.old", w.path("disk", "l.txt"))
                trace = os.path.join(w.dir, "trace")
                r = subprocess.run(["strace", "-f", "-qq", "-s", "64", "-o", trace, DRIVER, "test.cfg",
                                    "-fwrite_outs"], cwd=w.dir, capture_output=True, text=True, timeout=TIMEOUT,
                                   preexec_fn=die_with_test,
                                   # (the leak check cannot run under a tracer)
                                   env=dict(os.environ,
                                            ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
                if r.returncode != 0 and "ptrace" in r.stderr:
                    self.skipTest("strace cannot trace here: " + r.stderr.strip())
                self.assertEqual(r.returncode, 0, r.stderr)
                # The write-out calls after each of the scenario's lines, up
                # to the next line the server prints.
                seen, current = {}, None
                with open(trace) as f:
                    for line in f:
                        if m := LINE.match(line):
                            current = m.group(1) if m.group(1) in STEPS else None
                            if current:
                                seen[current] = []
                        elif current and (m := WRITE_OUT.match(line)):
                            seen[current].append(m.group(1))
                self.assertEqual(seen, {"overwrite": calls, "rename over a file": made + calls,
                                        "rename over a link": made + calls})
                self.assertEqual(w.read("disk/l.txt"), b"new text of l.txt\n")
                self.assertFalse(os.path.islink(w.path("disk", "l.txt")))


if __name__ == "__main__":
    unittest.main()
