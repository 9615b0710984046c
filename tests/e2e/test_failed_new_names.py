"""Files and directories made at free names on ext4 without a journal,
where each is written out as it takes its name, with strace making every
fsync and fdatasync fail (EIO): each maker answers its failure, as a
replacement whose write-out fails does, and takes its name back; an input
that a made file would replace stays."""

import gzip
import os
import shutil
import subprocess
import unittest

from disk_support import DRIVER, MOVED, NEW, TIMEOUT, Scratch, die_with_test

# The scenario's line for each maker, the answer that says it failed, and
# the name it made below /disk.
MAKERS = [("save_object", "0", "n_save.o"), ("write_file", "0", "n_write"),
          ("write_file append", "0", "n_append"), ("write_bytes", "0", "n_bytes"),
          ("write_buffer", "0", "n_buffer"), ("mkdir", "0", "n_dir"), ("cp", "-1", "n_cp"),
          ("rename", "1", "n_mv"), ("compress_file", "0", "n_pack.gz"), ("uncompress_file", "0", "n_unpack"),
          ("async_write", "-1", "n_async"), ("async_write append", "-1", "n_async_append")]


class FailedNewNames(unittest.TestCase):
    def test_a_made_name_whose_write_out_fails_is_a_failure(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed (scripts/setup.sh installs it)")
        w = Scratch(self, 64 << 20, "ext4", ("-O", "^has_journal"))
        w.write("src/new.txt", NEW)
        w.write("src/pack.txt", NEW)
        w.write("src/unpack.gz", gzip.compress(NEW))
        w.write("src/mv.txt", MOVED)
        # The debug log is there already: making it would fail too.
        open(os.path.join(w.dir, "log", "debug.log"), "w").close()
        r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync",
                            "-e", "inject=fsync,fdatasync:error=EIO", DRIVER, "test.cfg", "-fmade_names_failing"],
                           cwd=w.dir, capture_output=True, text=True, timeout=TIMEOUT, preexec_fn=die_with_test,
                           # (the leak check cannot run under a tracer)
                           env=dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
        if r.returncode != 0 and "ptrace" in r.stderr:
            self.skipTest("strace cannot trace here: " + r.stderr.strip())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = r.stdout.splitlines()
        self.assertIn("done", lines, r.stdout)
        answers = {line.rsplit(" ", 1)[0]: line.rsplit(" ", 1)[1] for line in lines if " " in line}
        for maker, failed, name in MAKERS:
            with self.subTest(maker=maker):
                self.assertEqual(answers.get(maker), failed, r.stdout)
                self.assertFalse(os.path.lexists(w.path("disk", name)), f"{name} stayed")
        self.assertEqual(w.listing(), [])
        # As a replacement's failure is reported.
        self.assertIn("write_file: writing /disk/n_write failed: Input/output error", r.stdout)
        self.assertIn("mkdir: writing /disk/n_dir failed: Input/output error", r.stdout)
        for made_from, text in [("src/mv.txt", MOVED), ("src/pack.txt", NEW)]:
            self.assertTrue(w.read(made_from) == text, f"{made_from} changed")
        self.assertTrue(gzip.decompress(w.read("src/unpack.gz")) == NEW)


if __name__ == "__main__":
    unittest.main()
