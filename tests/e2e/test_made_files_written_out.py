"""Files made from others that are then removed (compress_file,
uncompress_file, rename from another volume), watched by strace: each
waits for its output's own write and, but on a volume without a journal,
never for the whole volume's, which beside another program's large write
held every player for seconds, also where the output has a second hard
link and takes the text in place; and an evaluation whose time runs out
while the output is written out, the whole volume's write-out included
where there is one, is stopped with the input still there, never after it
went."""

import gzip
import os
import re
import shutil
import subprocess
import unittest

from disk_support import DRIVER, MOVED, NEW, TIMEOUT, Scratch, die_with_test, old_text

# output, its input (below lib), the output's text once made
MADE = [("h.gz", "src/pack.txt", NEW), ("i.txt", "src/unpack.gz", NEW), ("g.txt", "src/mv.txt", MOVED)]
# How long strace holds each write-out in the run out of time: well past
# the scenario's limit of 2 s, however loaded the machine.
HELD_US = 5_000_000


class MadeFilesWrittenOut(unittest.TestCase):
    def setUp(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed (scripts/setup.sh installs it)")

    def ready(self, *volume):
        """Inputs and old outputs on a scratch world whose /disk is volume
        (Scratch's size, file system and mkfs options), a tmpfs by default;
        /src is on the scratch directory's volume."""
        self.w = w = Scratch(self, *(volume or ("16m",)))
        w.write("src/pack.txt", NEW)
        w.write("src/unpack.gz", gzip.compress(NEW))
        w.write("src/mv.txt", MOVED)
        for name, _, _ in MADE:
            w.write("disk/" + name, old_text(name))
        return w

    def traced(self, scenario, *strace_options):
        """The scenario's lines and strace's record of the calls asked for."""
        trace = os.path.join(self.w.dir, "trace")
        r = subprocess.run(["strace", "-f", "-qq", "-y", "-o", trace, *strace_options, DRIVER, "test.cfg",
                            "-f" + scenario], cwd=self.w.dir, preexec_fn=die_with_test, capture_output=True,
                           text=True, timeout=TIMEOUT,
                           # (the leak check cannot run under a tracer)
                           env=dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
        if r.returncode != 0 and "ptrace" in r.stderr:
            self.skipTest("strace cannot trace here: " + r.stderr.strip())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(trace) as f:
            return r.stdout.splitlines(), f.read().splitlines()

    def made_text(self, name):
        data = self.w.read("disk/" + name)
        return gzip.decompress(data) if name.endswith(".gz") else data

    def test_outputs_with_two_names_write_out_only_themselves(self):
        w = self.ready()
        for name, _, _ in MADE:
            os.link(w.path("disk", name), w.path("disk", name + ".other"))
        lines, calls = self.traced("made_onto_links", "-e", "trace=syncfs,sync,fsync,fdatasync")
        for want in ("compress_file 1", "uncompress_file 1", "rename 0", "done"):
            self.assertIn(want, lines)
        self.assertEqual([c for c in calls if re.match(r"\d+ +(syncfs|sync)\(", c)], [], "the whole volume waited for")
        for name, made_from, text in MADE:
            with self.subTest(output=name):
                # The file's own write, through the descriptor that wrote it.
                self.assertTrue([c for c in calls if re.match(r"\d+ +fdatasync\(\d+<.*/lib/disk/%s>\) = 0" %
                                                              re.escape(name), c)], "\n".join(calls))
                self.assertTrue(self.made_text(name) == text)
                self.assertFalse(os.path.exists(w.path(made_from)))

    def test_an_evaluation_out_of_time_stops_before_the_input_goes(self):
        # The volume, and the write-out that strace holds: the output's own,
        # or the whole volume's, which a volume without a journal waits for
        # after it.
        for kind, volume, held in [("tmpfs", ("16m",), "fdatasync"),
                                   ("ext4 without a journal", (64 << 20, "ext4", ("-O", "^has_journal")), "syncfs")]:
            with self.subTest(volume=kind, held=held):
                w = self.ready(*volume)
                lines, _ = self.traced("made_out_of_time", "-e", f"trace={held}",
                                       "-e", f"inject={held}:delay_exit={HELD_US}")
                self.assertIn("done", lines)
                # No call answered: each evaluation was stopped, once its
                # output stood and before its input went.
                self.assertEqual([l for l in lines if l.startswith(("compress_file", "uncompress_file", "rename"))],
                                 [])
                for name, made_from, text in MADE:
                    self.assertTrue(os.path.exists(w.path(made_from)), f"the input of {name} went")
                    self.assertTrue(self.made_text(name) == text)
                self.assertTrue(gzip.decompress(w.read("src/unpack.gz")) == NEW)
                self.assertTrue(w.read("src/pack.txt") == NEW and w.read("src/mv.txt") == MOVED)


if __name__ == "__main__":
    unittest.main()
