"""A move from another volume onto a symbolic link leaves the link alone
until the whole copy, on disk, is renamed over it in one step.  One that
fails for want of room leaves the very same link and waits for no whole
volume, also beside another program's large writes there; one whose last
write-out fails (the volume's syncfs, or the directory's fsync after the
rename, made to fail by strace) answers 1 and leaves a link with the same
text at the name, its source kept and nothing beside it; one that goes
through replaces the link with the moved file and leaves the file the link
led to as it was."""

import os
import statistics
import subprocess
import sys
import threading
import time
import unittest

import fuse_passthrough
from disk_support import DRIVER, MOVED, TIMEOUT, Scratch, die_with_test
from driver_support import Player, free_port

NO_JOURNAL = ("ext4", ("-O", "^has_journal"))
ROUNDS = 5
# A guard against a hang only.
WAIT = 300


def no_leak_check():
    """The environment for a driver under strace: the leak check cannot run
    under a tracer."""
    return dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def link_made(path):
    """What tells a link from one made again at its name, which may take
    the same inode number: that and the time of its last change."""
    st = os.lstat(path)
    return st.st_ino, st.st_ctime_ns


def strace_or_skip(test):
    r = subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"], capture_output=True, text=True)
    if r.returncode != 0:
        test.skipTest("strace cannot trace here: " + r.stderr.strip())


class Busy:
    """Another program's large writes on the volume, over its ballast's
    blocks in place (the full volume has no room for more), round after
    round until stopped."""

    def __init__(self, path, mb):
        self.stopped = threading.Event()
        self.rounds = 0
        self.thread = threading.Thread(target=self.run, args=(path, mb), daemon=True)
        self.thread.start()

    def run(self, path, mb):
        while not self.stopped.is_set():
            self.proc = subprocess.run(["dd", "if=/dev/zero", f"of={path}", "bs=1M", f"count={mb}", "conv=notrunc"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.rounds += 1

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=WAIT)


class FailedMoveBesideABusyDisk(unittest.TestCase):
    def test_the_link_stays_and_no_whole_volume_is_waited_for(self):
        strace_or_skip(self)
        w = Scratch(self, 128 << 20, *NO_JOURNAL)
        w.write_straight()
        # More than the volume has left: each copy fails.
        w.write("src/big", b"the source of the failed move\n" * ((4 << 20) // 30))
        for i in range(ROUNDS):
            os.symlink(f"target{i}", w.path("disk", f"ln{i}"))
            w.write(f"disk/f{i}", b"old text\n")
        links = {i: link_made(w.path("disk", f"ln{i}")) for i in range(ROUNDS)}
        w.fill_disk(leave=256 << 10)
        port = free_port()
        with open(os.path.join(w.dir, "test.cfg"), "a") as f:
            f.write(f"external_port_1 : ascii {port}\n")
        out_path, traced = os.path.join(w.dir, "out.txt"), os.path.join(w.dir, "syncfs.txt")
        with open(out_path, "w") as out:
            proc = subprocess.Popen(["strace", "-f", "-qq", "-y", "-e", "trace=syncfs", "-o", traced,
                                     DRIVER, "test.cfg"], cwd=w.dir, stdout=out, stderr=subprocess.STDOUT,
                                    preexec_fn=die_with_test, env=no_leak_check())
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))

        def output():
            with open(out_path, errors="replace") as f:
                return f.read()

        def wait_for(what, count=1):
            deadline = time.monotonic() + WAIT
            while output().count(what) < count:
                self.assertIsNone(proc.poll(), output())
                self.assertLess(time.monotonic(), deadline, output())
                time.sleep(0.01)

        wait_for("Initializations complete.")
        a, b = Player(port, timeout=WAIT), Player(port, timeout=WAIT)
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        a.wait_for("ready")
        b.wait_for("ready")
        busy = Busy(w.path("disk", "ballast"), 96)
        self.addCleanup(busy.stop)
        # Another player's round trip while each failed move, and each
        # failed replacement, is under way (or just over).
        trips = {"move": [], "replace": []}
        for i in range(ROUNDS):
            for what, started in (("move", "moving"), ("replace", "replacing")):
                a.send(f"{what} {i}")
                wait_for(started, i + 1)
                sent = time.monotonic()
                b.send("ping")
                b.wait_for("pong", len(trips["move"]) + len(trips["replace"]) + 1)
                trips[what].append(time.monotonic() - sent)
                a.wait_for(f"{what} {i} ")
        busy.stop()
        a.send("stop")
        self.assertEqual(proc.wait(timeout=WAIT), 0, output())
        print("another player's round trip beside a busy disk, ms: during failed moves onto links " +
              ", ".join(f"{t * 1e3:.0f}" for t in trips["move"]) + "; during failed replacements " +
              ", ".join(f"{t * 1e3:.0f}" for t in trips["replace"]) +
              f" (medians {statistics.median(trips['move']) * 1e3:.0f} and "
              f"{statistics.median(trips['replace']) * 1e3:.0f}; {busy.rounds} rounds of dd)", file=sys.stderr)
        for i in range(ROUNDS):
            self.assertIn(f"move {i} 1", a.text)
            self.assertIn(f"replace {i} 0", a.text)
        # No whole volume written out: no more than a failed replacement
        # there asks for, which is none.
        with open(traced) as f:
            syncs = [line for line in f if "syncfs(" in line]
        self.assertEqual(syncs, [])
        # The same link, never taken away and put back.
        self.assertEqual({i: link_made(w.path("disk", f"ln{i}")) for i in range(ROUNDS)}, links)
        for i in range(ROUNDS):
            self.assertEqual(os.readlink(w.path("disk", f"ln{i}")), f"target{i}")
            self.assertEqual(w.read(f"disk/f{i}"), b"old text\n")
        self.assertEqual(w.listing(), sorted(["ballast"] + [f"ln{i}" for i in range(ROUNDS)] +
                                             [f"f{i}" for i in range(ROUNDS)]))
        self.assertEqual(os.path.getsize(w.path("src", "big")), 30 * ((4 << 20) // 30))


# The volumes a move's last write-outs are made to fail on, and the
# failures: "fsync" the directory's after the rename, "syncfs" the
# volume's (only on a volume without a journal), None none.
CASES = [(NO_JOURNAL, (None, "fsync", "syncfs")), (("ext2", ()), (None, "fsync", "syncfs")),
         (("ext4", ()), (None, "fsync")), (("fuse", ()), (None, "fsync"))]
LINK_TARGET = b"the file the link leads to\n"


class LastWriteOutFails(unittest.TestCase):
    def move(self, volume, failing):
        """The move onto the link /disk/ln (to t.txt) from /src/mv.txt, with
        the failing write-out made to fail once: the world and its lines."""
        fs, mkfs_options = volume
        w = Scratch(self, None if fs == "fuse" else 32 << 20, fs, mkfs_options)
        w.write("disk/t.txt", LINK_TARGET)
        os.symlink("t.txt", w.path("disk", "ln"))
        w.write("src/mv.txt", MOVED)
        # Only the directory's write-outs are made to fail; the volume's
        # syncfs is the run's only one.
        inject = {None: [], "fsync": ["-P", w.path("disk"), "-e", "trace=fsync",
                                      "-e", "inject=fsync:error=EIO:when=1"],
                  "syncfs": ["-e", "trace=syncfs", "-e", "inject=syncfs:error=EIO:when=1"]}[failing]
        r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", *inject, DRIVER, "test.cfg",
                            "-fmove_onto_link"], cwd=w.dir, capture_output=True, text=True, timeout=TIMEOUT,
                           preexec_fn=die_with_test, env=no_leak_check())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return w, r.stdout.splitlines()

    def test_a_failed_last_write_out_leaves_the_link(self):
        strace_or_skip(self)
        for volume, failures in CASES:
            for failing in failures:
                with self.subTest(fs=volume[0], options=volume[1], failing=failing):
                    try:
                        w, lines = self.move(volume, failing)
                        self.assertIn("done", lines)
                        self.assertEqual(w.read("disk/t.txt"), LINK_TARGET)
                        self.assertEqual(w.listing(), ["ln", "t.txt"])
                        if failing:
                            self.assertIn("rename 1", lines)
                            self.assertIn("Error copying file from /src/mv.txt to /disk/ln, Error: "
                                          "Input/output error", lines)
                            self.assertTrue(os.path.islink(w.path("disk", "ln")), "the link is gone")
                            self.assertEqual(os.readlink(w.path("disk", "ln")), "t.txt")
                            self.assertTrue(w.read("src/mv.txt") == MOVED)
                        else:
                            self.assertIn("rename 0", lines)
                            self.assertFalse(os.path.islink(w.path("disk", "ln")))
                            self.assertTrue(w.read("disk/ln") == MOVED)
                            self.assertEqual(os.listdir(w.path("src")), [])
                    finally:
                        self.doCleanups()


# The calls a run of the move makes, each with how many of it are tried:
# a kill comes as the driver enters that call of the main thread's, the
# log's making at the start included.
KILLS = {"linkat": 2, "symlink": 2, "rename": 3, "unlink": 3, "fdatasync": 2, "fsync": 5, "syncfs": 2}


class KilledMoveOntoALink(unittest.TestCase):
    def test_a_kill_leaves_the_link_or_the_whole_copy(self):
        """A kill at each call of a move onto a link (strace stopping the
        driver as it enters the call), on ext4 without a journal: the name
        is the link or the whole moved file, never neither, and the source
        is kept until the copy stands; the next run's move there goes
        through and leaves nothing beside it."""
        strace_or_skip(self)
        w = Scratch(self, 32 << 20, *NO_JOURNAL)
        w.write("disk/t.txt", LINK_TARGET)
        killed = 0
        for call, most in KILLS.items():
            for when in range(1, most + 1):
                with self.subTest(call=call, when=when):
                    if os.path.lexists(w.path("disk", "ln")):
                        os.remove(w.path("disk", "ln"))
                    os.symlink("t.txt", w.path("disk", "ln"))
                    w.write("src/mv.txt", MOVED)
                    r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}",
                                        "-e", f"inject={call}:signal=SIGKILL:when={when}", DRIVER, "test.cfg",
                                        "-fmove_onto_link"], cwd=w.dir, capture_output=True, text=True,
                                       timeout=TIMEOUT, preexec_fn=die_with_test, env=no_leak_check())
                    if "done" in r.stdout.splitlines():
                        continue  # the run makes fewer such calls
                    killed += 1
                    ln = w.path("disk", "ln")
                    self.assertTrue(os.path.islink(ln) and os.readlink(ln) == "t.txt" or
                                    os.path.isfile(ln) and w.read("disk/ln") == MOVED,
                                    "neither the link nor the whole copy: " + str(w.listing()))
                    if not os.path.exists(w.path("src", "mv.txt")):
                        self.assertTrue(w.read("disk/ln") == MOVED)
                        w.write("src/mv.txt", MOVED)
                    self.assertTrue(w.read("src/mv.txt") == MOVED)
                    # The next run's move sweeps what the kill left.
                    r2, lines = w.run("move_onto_link")
                    self.assertIn("rename 0", lines, r2.stdout + r2.stderr)
                    self.assertEqual(w.listing(), ["ln", "t.txt"])
                    self.assertTrue(w.read("disk/ln") == MOVED)
                    self.assertEqual(w.read("disk/t.txt"), LINK_TARGET)
        self.assertGreater(killed, 8, "too few kills came")


if __name__ == "__main__":
    unittest.main(verbosity=2)
