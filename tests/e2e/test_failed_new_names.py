"""Files and directories made at free names on ext4 without a journal,
where each is written out as it takes its name, with strace making every
fsync and fdatasync fail (EIO): each maker answers its failure, as a
replacement whose write-out fails does, and takes its name back; an input
that a made file would replace stays.  A copy whose source then goes
(a move from another volume, compress_file, uncompress_file, a save that
changes form) does the same when only its last write-out fails, the
volume's or its directory's.  And a take-back removes only what the server
made, while another program puts its own entry at the name meanwhile."""

import gzip
import os
import platform
import shutil
import subprocess
import threading
import time
import unittest

from disk_support import DRIVER, MOVED, NEW, TIMEOUT, Scratch, die_with_test, old_save

# The scenario's line for each maker, the answer that says it failed, and
# the name it made below /disk.
MAKERS = [("save_object", "0", "n_save.o"), ("write_file", "0", "n_write"),
          ("write_file append", "0", "n_append"), ("write_bytes", "0", "n_bytes"),
          ("write_buffer", "0", "n_buffer"), ("mkdir", "0", "n_dir"), ("cp", "-1", "n_cp"),
          ("rename", "1", "n_mv"), ("compress_file", "0", "n_pack.gz"), ("uncompress_file", "0", "n_unpack"),
          ("async_write", "-1", "n_async"), ("async_write append", "-1", "n_async_append")]


# Makers of a copy whose source goes once it stands, the answer that says
# it failed and the name it made below /disk.
LAST_STEP_MAKERS = [("rename", "1", "n_mv"), ("compress_file", "0", "n_pack.gz"),
                    ("uncompress_file", "0", "n_unpack"), ("save_object", "0", "n_form.o.gz")]

# The system call numbers a race waits for the driver to stop at.
SYSCALLS = {"x86_64": {"unlinkat": 263, "renameat2": 316}, "aarch64": {"unlinkat": 35, "renameat2": 276}}

# The races: the maker, the take-back's step that strace holds back for
# WINDOW microseconds (from its when-th call on), while this test puts its
# own entry at the name.
RACES = [("write_file", "unlinkat", "1+"), ("write_file", "renameat2", "1+"), ("mkdir", "unlinkat", "1+"),
         # (mkdir's first rename gives the directory its name)
         ("mkdir", "renameat2", "2+")]
WINDOW = 3000000


def traced_world(test):
    """A world on ext4 without a journal with the makers' sources, to run
    under strace."""
    if not shutil.which("strace"):
        test.skipTest("strace is not installed (scripts/setup.sh installs it)")
    w = Scratch(test, 64 << 20, "ext4", ("-O", "^has_journal"))
    w.write("src/new.txt", NEW)
    w.write("src/pack.txt", NEW)
    w.write("src/unpack.gz", gzip.compress(NEW))
    w.write("src/mv.txt", MOVED)
    # The debug log is there already: making it would fail too.
    open(os.path.join(w.dir, "log", "debug.log"), "w").close()
    return w


def traced(test, w, scenario, strace_options, **popen):
    """The driver running scenario under strace with its options: the run's
    Popen (popen given) or its result with the answers by line."""
    command = ["strace", "-f", "-qq", "-o", "/dev/null", *strace_options, DRIVER, "test.cfg", "-f" + scenario]
    # (the leak check cannot run under a tracer)
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    if popen:
        return subprocess.Popen(command, cwd=w.dir, text=True, preexec_fn=die_with_test, env=env, **popen)
    r = subprocess.run(command, cwd=w.dir, capture_output=True, text=True, timeout=TIMEOUT,
                       preexec_fn=die_with_test, env=env)
    return answers_of(test, r.returncode, r.stdout, r.stderr)


def answers_of(test, returncode, stdout, stderr):
    if returncode != 0 and "ptrace" in stderr:
        test.skipTest("strace cannot trace here: " + stderr.strip())
    test.assertEqual(returncode, 0, stdout + stderr)
    lines = stdout.splitlines()
    test.assertIn("done", lines, stdout)
    return {line.rsplit(" ", 1)[0]: line.rsplit(" ", 1)[1] for line in lines if " " in line}, stdout


def traced_by(tracer):
    """The threads that process tracer traces (the driver's, also in a
    process it forked)."""
    threads = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    if f"TracerPid:\t{tracer}\n" in f.read():
                        threads.append(f"/proc/{pid}/task/{task}")
        except OSError:
            pass
    return threads


def stopped_at(threads, number):
    """Whether one of the threads is stopped at the entry of system call
    number."""
    for thread in threads:
        try:
            with open(thread + "/syscall") as f:
                if f.read().split(" ", 1)[0] == str(number):
                    return True
        except OSError:
            pass
    return False


class FailedNewNames(unittest.TestCase):
    def test_a_made_name_whose_write_out_fails_is_a_failure(self):
        w = traced_world(self)
        answers, out = traced(self, w, "made_names_failing",
                              ["-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=EIO"])
        for maker, failed, name in MAKERS:
            with self.subTest(maker=maker):
                self.assertEqual(answers.get(maker), failed, out)
                self.assertFalse(os.path.lexists(w.path("disk", name)), f"{name} stayed")
        self.assertEqual(w.listing(), [])
        # As a replacement's failure is reported.
        self.assertIn("write_file: writing /disk/n_write failed: Input/output error", out)
        self.assertIn("mkdir: writing /disk/n_dir failed: Input/output error", out)
        for made_from, text in [("src/mv.txt", MOVED), ("src/pack.txt", NEW)]:
            self.assertTrue(w.read(made_from) == text, f"{made_from} changed")
        self.assertTrue(gzip.decompress(w.read("src/unpack.gz")) == NEW)

    def test_a_copy_whose_last_write_out_fails_leaves_no_new_name(self):
        # The copy's own text and name are written out (its fdatasync and
        # fsync succeed); then one step fails alone: the whole volume's
        # write-out (syncfs), or the fsync of the directory that names it.
        steps = [("the volume", ["-e", "trace=syncfs", "-e", "inject=syncfs:error=EIO"]),
                 ("the directory", ["-P", None, "-e", "trace=fsync", "-e", "inject=fsync:error=EIO"])]
        for step, options in steps:
            with self.subTest(failing=step):
                w = traced_world(self)
                w.write("disk/n_form.o", old_save(0))
                options = [w.path("disk") if o is None else o for o in options]
                answers, out = traced(self, w, "last_steps_failing", options)
                for maker, failed, name in LAST_STEP_MAKERS:
                    self.assertEqual(answers.get(maker), failed, f"{maker}: {out}")
                    self.assertFalse(os.path.lexists(w.path("disk", name)), f"{maker}: {name} stayed")
                self.assertEqual(w.listing(), ["n_form.o"])
                self.assertEqual(w.read("disk/n_form.o"), old_save(0))
                self.assertEqual(w.read("src/mv.txt"), MOVED)
                self.assertEqual(w.read("src/pack.txt"), NEW)
                self.assertEqual(gzip.decompress(w.read("src/unpack.gz")), NEW)

    def test_a_take_back_leaves_what_another_program_put_at_the_name(self):
        numbers = SYSCALLS.get(platform.machine())
        if not numbers:
            self.skipTest("no system call numbers for " + platform.machine())
        for maker, step, when in RACES:
            with self.subTest(maker=maker, held=step):
                # A run in which this test's entry went in after the window
                # closed proves nothing, and is run again.
                for attempt in range(3):
                    verdict = self.race(maker, numbers[step], f"inject={step}:delay_enter={WINDOW}:when={when}",
                                        step == "renameat2")
                    if verdict is not None:
                        break
                self.assertIsNotNone(verdict, "the entry never went in while the step was held")

    def race(self, maker, number, delay, only_over_servers):
        """One run of the race: the maker's write-out fails, and while the
        driver is held at system call number this test renames its own
        entry to the name (only once the server's is there, where
        only_over_servers).  None where the entry went in after the hold."""
        w = traced_world(self)
        name, own = w.path("disk", "r_name"), w.path("disk", "own")
        if maker == "mkdir":
            os.mkdir(own)
        else:
            w.write("disk/own", b"another program's text\n")
        own_inode = os.lstat(own).st_ino
        p = traced(self, w, "race_" + maker.replace(" ", "_"),
                   ["-e", "trace=fsync,unlinkat,renameat2", "-e", "inject=fsync:error=EIO", "-e", delay],
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        put = {}

        def put_own_entry():
            deadline = time.monotonic() + TIMEOUT
            threads, looked = [], 0
            while p.poll() is None and time.monotonic() < deadline:
                # The driver's threads looked for again now and then: it
                # starts more as it goes.
                if time.monotonic() - looked > 0.2:
                    threads, looked = traced_by(p.pid), time.monotonic()
                if stopped_at(threads, number):
                    try:
                        there = os.lstat(name).st_ino
                    except FileNotFoundError:
                        there = None
                    if not only_over_servers or there not in (None, own_inode):
                        os.rename(own, name)
                        put["in_time"] = stopped_at(threads, number)
                        return
                time.sleep(0.001)

        helper = threading.Thread(target=put_own_entry)
        helper.start()
        try:
            stdout, stderr = p.communicate(timeout=TIMEOUT)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            helper.join()
        answers, out = answers_of(self, p.returncode, stdout, stderr)
        self.assertEqual(answers.get(maker), "0", out)
        self.assertIn("in_time", put, "the driver was never held at the step with its entry there")
        if not put["in_time"]:
            return None
        # The other program's entry stands, and the server's is gone.
        self.assertTrue(os.path.lexists(name), "the other program's entry was removed")
        self.assertEqual(os.lstat(name).st_ino, own_inode, "the entry at the name is not the other program's")
        self.assertEqual(w.listing(), ["r_name"])
        return True


if __name__ == "__main__":
    unittest.main()
