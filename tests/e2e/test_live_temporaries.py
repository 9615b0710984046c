"""A server at work in a directory (replacements, saves, directories made
and removed) while other server processes list that directory and try to
remove it: in a process namespace of their own, where the writer's number
means nothing or another process, and with their wall clock ahead of the
system's.  No listing or failed removal takes a live writer's name for a
leftover: every write, save, mkdir and rmdir of the writer succeeds.  On a
FUSE pass-through a replacement's temporary has its name for the whole
write; on a tmpfs only for its rename, and mkdir's directory until it is
named, which strace widens by holding each rename a moment."""

import os
import re
import shutil
import subprocess
import time
import unittest

from disk_support import DRIVER, TIMEOUT, Scratch, clock_shifted, die_with_test

# Lookers, one after another, each a process of its own: each sweeps the
# directory once, at the first listing that shows a temporary's name.
LOOKERS = 12
OWN_NUMBERS = ["unshare", "-pf", "--mount-proc"]
AHEAD = 10
# Microseconds each of the writer's renames is held on a tmpfs.
HELD = 20000


class LiveTemporaries(unittest.TestCase):
    def storm(self, fs, looker, env=None):
        """The writer at work on fs while LOOKERS lookers run through
        looker (a command's start): their lines, each after the system's
        clock when it began."""
        w = Scratch(self, "64m" if fs == "tmpfs" else None, fs)
        os.makedirs(w.path("disk", "busy"))
        command = [DRIVER, "test.cfg", "-fbusy"]
        env_writer = None
        if fs == "tmpfs":
            if not shutil.which("strace"):
                self.skipTest("strace is not installed (scripts/setup.sh installs it)")
            command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat2", "-e",
                       f"inject=rename,renameat2:delay_enter={HELD}"] + command
            # (the leak check cannot run under a tracer)
            env_writer = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        writer = subprocess.Popen(command, cwd=w.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  preexec_fn=die_with_test, env=env_writer)
        self.addCleanup(lambda: writer.poll() is None and (writer.kill(), writer.wait()))
        for line in writer.stdout:
            if line.strip() == "busy":
                break
        said = []
        for _ in range(LOOKERS):
            began = time.time()
            r = subprocess.run(looker + [DRIVER, "test.cfg", "-flook_at_busy"], cwd=w.dir, capture_output=True,
                               text=True, timeout=TIMEOUT, preexec_fn=die_with_test, env=env)
            lines = [line for line in r.stdout.splitlines() if line.startswith("clock ")]
            self.assertEqual(len(lines), 1, r.stdout[-2000:] + r.stderr[-2000:])
            said.append(f"began {int(began)} {lines[0]}")
        w.write("disk/stop", b"")
        out, _ = writer.communicate(timeout=TIMEOUT)
        m = re.search(r"^busy rounds (\d+) failures (\d+)$", out, re.M)
        self.assertIsNotNone(m, out[-3000:])
        self.assertEqual(m.group(2), "0", f"{m.group(0)}; the lookers: {said}\n{out[-3000:]}")
        self.assertIn("rmdir 0", said[-1])
        self.assertTrue(any(" saw 1 " in line for line in said), f"no looker saw a temporary: {said}")
        return said

    def test_a_listing_in_a_process_namespace_of_its_own_keeps_live_names(self):
        if subprocess.run(OWN_NUMBERS + ["true"], capture_output=True).returncode != 0:
            self.skipTest("no process namespace of its own can be made here")
        for fs in ("fuse", "tmpfs"):
            with self.subTest(fs=fs):
                self.storm(fs, OWN_NUMBERS)

    def test_a_listing_with_its_clock_ahead_keeps_live_names(self):
        for fs in ("fuse", "tmpfs"):
            with self.subTest(fs=fs):
                for line in self.storm(fs, [], clock_shifted(self, AHEAD)):
                    began, clock = map(int, re.match(r"began (\d+) clock (\d+) ", line).groups())
                    self.assertGreaterEqual(clock, began + AHEAD, "the looker's clock was not moved: " + line)


if __name__ == "__main__":
    unittest.main()
