"""A kill inside a replacement's move of its file into place, held open for
certain by strace delaying the return of the call that names the temporary
(linkat) or the start of the rename over the file (rename; renameat or
renameat2 on machines without that call): the name left beside the file
holds the new text, which a player whom the master refuses the file must
not read nor copy through it in the next run, under any spelling that a
volume folding names takes for it (any case, the sharp s and ligatures for
their letters, a dot or a space after it) or one comparing their capitals
(the dotless i for 'i'), nor another server's temporary
while that server writes it, and which that run's first write in the
directory removes.  Files of the temporaries' shape that the server did not
make (an administrator's, and one of the shape before its names carried a
check, as LPC code could write under an earlier version) stay."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from disk_support import DRIVER, TIMEOUT, Scratch, die_with_test

OLD = b"the old secret\n"
# The owner's new text (run_exchange in disk_lib/master.c).
NEW_SIZE = len(b"the owner's text, a line the same each time\n")
while NEW_SIZE < 64 << 10:
    NEW_SIZE *= 2
# How long strace holds the delayed call: the test kills the driver well
# inside it, however loaded the machine.
DELAY_US = 30_000_000


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                found.append(int(entry))
    return found


class KilledExchange(unittest.TestCase):
    # file system, volume size, the call held, when it is held, what the
    # kill waits for
    CASES = [("tmpfs", "16m", "linkat", "delay_exit", "named"), ("ext4", 64 << 20, "linkat", "delay_exit", "named"),
             ("ext4", 64 << 20, "/^rename", "delay_enter", "named"),
             ("fuse", None, "/^rename", "delay_enter", "written"),
             ("fuse-fold", None, "/^rename", "delay_enter", "written"),
             ("fuse-upper", None, "/^rename", "delay_enter", "written")]

    def kill_inside(self, w, call, held, moment):
        """Runs the owner's replacement under strace holding call (its
        return, or its start), and kills the driver once the temporary's
        name shows the moment: named, or its whole text written."""
        p = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}",
                              "-e", f"inject={call}:{held}={DELAY_US}:when=1", DRIVER, "test.cfg", "-fexchange"],
                             cwd=w.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=die_with_test,
                             # (the leak check cannot run under a tracer)
                             env=dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
        disk = w.path("disk")
        try:
            deadline = time.monotonic() + TIMEOUT
            while True:
                if p.poll() is not None:
                    self.fail("the driver ended before the kill: " + p.communicate()[1].decode())
                self.assertLess(time.monotonic(), deadline, "no temporary came")
                left = [n for n in os.listdir(disk) if n.startswith("secret.tmp.")]
                if left:
                    st = os.stat(os.path.join(disk, left[0]))
                    if moment == "named" or (moment == "written" and st.st_size == NEW_SIZE):
                        break
                time.sleep(0.01)
            # The driver first, then strace, which would wait out the delay;
            # the next run comes once the killed one is gone for good.
            killed = children_of(p.pid)
            for pid in killed:
                os.kill(pid, signal.SIGKILL)
            p.kill()
            p.communicate(timeout=TIMEOUT)
            while any(os.path.exists(f"/proc/{pid}") for pid in killed):
                self.assertLess(time.monotonic(), deadline, "the killed driver stayed")
                time.sleep(0.01)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        return left[0]

    def test_the_name_a_kill_leaves_is_refused_and_removed(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed (scripts/setup.sh installs it)")
        probe = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "inject=linkat:delay_exit=1", "true"],
                               capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest("strace cannot trace here: " + probe.stderr.strip())
        worlds = {}
        for fs, size, call, held, moment in self.CASES:
            with self.subTest(fs=fs, call=call):
                if fs not in worlds:
                    worlds[fs] = Scratch(self, size, fs)
                w = worlds[fs]
                for name in w.listing():
                    os.remove(w.path("disk", name))
                w.write("disk/secret", OLD)
                left = self.kill_inside(w, call, held, moment)
                self.assertTrue(re.fullmatch(r"secret\.tmp\.\d+\.[A-Za-z0-9_-]{12}", left), left)
                self.assertIn(left, w.listing(), "the kill left no temporary")
                # Beside it, under the killed driver's number too, files the
                # server did not make.
                not_made = {"report.tmp.999990.december2024": b"the administrator's report\n",
                            "secret.tmp.%s.previousVers" % left.split(".")[2]:
                            b"written by LPC code under an earlier version\n"}
                # Temporaries whose letters a volume folding names spells
                # with the sharp s and the ligatures, and one comparing
                # capitals with the dotless i, holding the owner's text: the
                # killed driver's, and another server's (a live process's)
                # while it writes.
                for pid in (left.split(".")[2], os.getpid()):
                    not_made["secret.tmp.%s.ssStffIfflFI" % pid] = b"the owner's text, in another temporary\n"
                for name, text in not_made.items():
                    w.write("disk/" + name, text)
                r, lines = w.run("look")
                said = "\n".join(l for l in lines if l.startswith(("read by", "write_file", "scenario")))
                self.assertEqual(r.returncode, 0, said + r.stderr)
                self.assertIn("read by the player 0", lines, said)
                self.assertIn("write_file 1", lines, said)
                self.assertEqual(w.listing(), sorted(["other", "secret", *not_made]))
                for name, text in not_made.items():
                    self.assertEqual(w.read("disk/" + name), text)


if __name__ == "__main__":
    unittest.main()
