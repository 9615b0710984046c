"""Files and directories made at free names on ext4 without a journal,
where each is written out as it takes its name, with strace making every
fsync and fdatasync fail (EIO): each maker answers its failure, as a
replacement whose write-out fails does, and takes its name back; an input
that a made file would replace stays.  A copy whose source then goes
(a move from another volume, compress_file, uncompress_file, a save that
changes form) does the same when only its last write-out fails, the
volume's or its directory's.  A take-back removes only what the server
made, while another program puts its own entry at the name meanwhile, and
gives back what it moved aside, within LPC code's reach where the name was
taken again.  A kill inside mkdir or a take-back leaves nothing the next
run does not clear on sight; and a volume that refuses a rename that
replaces nothing is left no name either."""

import gzip
import os
import platform
import re
import shutil
import subprocess
import threading
import time
import unittest

from disk_support import DRIVER, MOVED, NEW, TIMEOUT, Scratch, clock_shifted, die_with_test, old_save

PATH_MAX = 4096

SERVERS_TEXT = b"the server's text\n"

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
SYSCALLS = {"x86_64": {"unlinkat": 263, "renameat2": 316, "renameat": 264, "linkat": 265},
            "aarch64": {"unlinkat": 35, "renameat2": 276, "linkat": 37}}

# The races: the maker, the take-back's step that strace holds back for
# WINDOW microseconds (from its when-th call on), while this test puts its
# own entry at the name.
RACES = [("write_file", "unlinkat", "1+"), ("write_file", "renameat2", "1+"), ("mkdir", "unlinkat", "1+"),
         # (mkdir's first rename gives the directory its name)
         ("mkdir", "renameat2", "2+")]
WINDOW = 3000000


def traced_world(test, fs="ext4"):
    """A world on ext4 without a journal (or on fs) with the makers'
    sources, to run under strace."""
    if not shutil.which("strace"):
        test.skipTest("strace is not installed (scripts/setup.sh installs it)")
    w = Scratch(test, 64 << 20, fs, ("-O", "^has_journal")) if fs == "ext4" else Scratch(test, None, fs)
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
    """The one of the threads stopped at the entry (or the exit) of system
    call number, or None."""
    for thread in threads:
        try:
            with open(thread + "/syscall") as f:
                if f.read().split(" ", 1)[0] == str(number):
                    return thread
        except OSError:
            pass
    return None


def rename_paths(thread):
    """The old and the new name of the rename the thread is stopped at,
    read from its memory; None where they cannot be read."""
    try:
        with open(thread + "/syscall") as f:
            args = f.read().split()
        names = []
        with open(thread + "/mem", "rb") as mem:
            for at in (args[2], args[4]):
                mem.seek(int(at, 16))
                names.append(mem.read(PATH_MAX).split(b"\0", 1)[0].decode(errors="replace"))
        return tuple(names)
    except (OSError, IndexError, ValueError):
        return None


def held_run(test, p, number, name, act):
    """Waits for the traced driver p, calling act(there, still, thread)
    whenever one of its threads is stopped at system call number, with the
    inode at name (None where nothing stands there), a function telling
    whether it is still stopped there, and the thread, until act answers
    True: the run's answers by line."""
    return held_run_at(test, p, [number], name, act)


def held_run_at(test, p, numbers, name, act):
    """held_run for a stop at any of the system calls numbers."""

    def watch():
        deadline = time.monotonic() + TIMEOUT
        threads, looked = [], 0
        while p.poll() is None and time.monotonic() < deadline:
            # The driver's threads looked for again now and then: it starts
            # more as it goes.
            if time.monotonic() - looked > 0.2:
                threads, looked = traced_by(p.pid), time.monotonic()
            for number in numbers:
                thread = stopped_at(threads, number)
                if thread:
                    try:
                        there = os.lstat(name).st_ino
                    except FileNotFoundError:
                        there = None
                    if act(there, lambda n=number: stopped_at(threads, n) is not None, thread):
                        return
            time.sleep(0.001)

    helper = threading.Thread(target=watch)
    helper.start()
    try:
        stdout, stderr = p.communicate(timeout=TIMEOUT)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        helper.join()
    return answers_of(test, p.returncode, stdout, stderr)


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

    def start_race(self, maker, delay):
        """A world with this test's own entry (a directory for mkdir) and
        the driver making the name under strace with every fsync failing
        and the steps held as delay says: the world, the name, the entry's
        path and inode, and the driver's run."""
        w = traced_world(self)
        name, own = w.path("disk", "r_name"), w.path("disk", "own")
        if maker == "mkdir":
            os.mkdir(own)
        else:
            w.write("disk/own", b"another program's text\n")
        p = traced(self, w, "race_" + maker.replace(" ", "_"),
                   ["-e", "trace=fsync,unlinkat,renameat2", "-e", "inject=fsync:error=EIO", "-e", delay],
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return w, name, own, os.lstat(own).st_ino, p

    def race(self, maker, number, delay, only_over_servers):
        """One run of the race: the maker's write-out fails, and while the
        driver is held at system call number this test renames its own
        entry to the name (only once the server's is there, where
        only_over_servers).  None where the entry went in after the hold."""
        w, name, own, own_inode, p = self.start_race(maker, delay)
        put = {}

        def put_own_entry(there, still, thread):
            if only_over_servers and there in (None, own_inode):
                return False
            os.rename(own, name)
            put["in_time"] = still()
            return True

        answers, out = held_run(self, p, number, name, put_own_entry)
        self.assertEqual(answers.get(maker), "0", out)
        self.assertIn("in_time", put, "the driver was never held at the step with its entry there")
        if not put["in_time"]:
            return None
        # The other program's entry stands, and the server's is gone.
        self.assertTrue(os.path.lexists(name), "the other program's entry was removed")
        self.assertEqual(os.lstat(name).st_ino, own_inode, "the entry at the name is not the other program's")
        self.assertEqual(w.listing(), ["r_name"])
        return True

    # The races in which the name is taken a second time while the
    # take-back has an entry aside: the maker, when strace starts holding
    # each rename, and what the test does first: its own entry renamed over
    # the server's ("over"), or a file put into the server's directory
    # ("into").  The entry aside must then stand within reach.
    TAKEN_AGAIN = [("write_file", "1+", "over"), ("mkdir", "2+", "over"), ("mkdir", "2+", "into")]

    def test_an_entry_that_cannot_go_back_stands_within_reach(self):
        numbers = SYSCALLS.get(platform.machine())
        if not numbers:
            self.skipTest("no system call numbers for " + platform.machine())
        for maker, when, first in self.TAKEN_AGAIN:
            with self.subTest(maker=maker, first=first):
                for attempt in range(3):
                    verdict = self.race_taken_again(maker, numbers["renameat2"], when, first)
                    if verdict is not None:
                        break
                self.assertIsNotNone(verdict, "the name was never taken while the entry was aside")

    def race_taken_again(self, maker, number, when, first):
        """One run: while the driver is held at a rename, the test puts its
        first entry (or a file into the server's directory), then, once the
        name stands free, a second entry there.  None where the second
        went in too late."""
        w, name, own, own_inode, p = self.start_race(maker, f"inject=renameat2:delay_enter={WINDOW}:when={when}")
        put = {}

        def put_entries(there, still, thread):
            # The renames told apart by their names (a stop may also be a
            # rename's exit, or one not held): the park moves the name aside,
            # the step back moves a temporary's name to it.
            paths = rename_paths(thread)
            parking = paths is not None and paths[0] == "disk/r_name"
            returning = paths is not None and paths[1] == "disk/r_name" and ".tmp." in paths[0]
            if "first" not in put and parking and there not in (None, own_inode):
                try:
                    if first == "over":
                        os.rename(own, name)
                    else:
                        with open(os.path.join(name, "put"), "w") as f:
                            f.write("put in the server's directory\n")
                    put["first"] = still()
                except FileNotFoundError:  # (the hold ended, and the directory went)
                    put["first"] = False
                # A first entry put after the hold ended proves nothing.
                return not put["first"]
            elif "first" in put and returning and there is None:
                try:
                    if maker == "mkdir":
                        os.mkdir(name)
                    else:
                        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL)
                        os.write(fd, b"the second program's text\n")
                        os.close(fd)
                    put["second"] = os.lstat(name).st_ino
                except FileExistsError:
                    put["second"] = None
                return True
            return False

        answers, out = held_run(self, p, number, name, put_entries)
        self.assertEqual(answers.get(maker), "0", out)
        self.assertIn("first", put, "the driver was never held with the server's entry at the name")
        # Nor does a second that found the name given back.
        if not put["first"] or put.get("second") is None:
            return None
        # The second entry holds the name; the first stands beside it, named
        # in the log.
        self.assertEqual(os.lstat(name).st_ino, put["second"])
        self.assertEqual(w.listing(), sorted(["r_name", "r_name.aside.1"] + (["own"] if first == "into" else [])))
        aside = w.path("disk", "r_name.aside.1")
        if first == "over":
            self.assertEqual(os.lstat(aside).st_ino, own_inode)
        else:
            self.assertEqual(os.listdir(aside), ["put"])
        self.assertIn("take-back: /disk/r_name was taken meanwhile: the entry moved aside from it stands at "
                      "/disk/r_name.aside.1", out)
        return True


class KilledTakeBacks(unittest.TestCase):
    """A driver killed inside mkdir (before it names the directory) or
    inside a take-back (with the entry moved aside), then started again:
    what it left is cleared once LPC code lists the directory or removes
    it, and what may be another's stands at its name."""

    # The scenario killed, the system call it is killed at (and which of
    # them), whether fsync fails, what the test puts at the name before the
    # restart, the restart's scenario and line, and what the disk then
    # holds: each name with "dir" or its text.
    CASES = [
        ("race_mkdir", "renameat2", 1, False, None, "list_disk", "listing ", {}),
        ("race_mkdir_in_sub", "renameat2", 1, False, None, "remove_sub", "rmdir 1", {}),
        ("race_write_file", "unlinkat", 1, True, None, "list_disk", "listing r_name", {"r_name": SERVERS_TEXT}),
        ("race_write_file", "unlinkat", 1, True, b"another program's text\n", "list_disk",
         "listing r_name,r_name.aside.1", {"r_name": b"another program's text\n", "r_name.aside.1": SERVERS_TEXT}),
        ("race_mkdir", "unlinkat", 1, True, None, "list_disk", "listing r_name", {"r_name": "dir"}),
    ]

    def test_the_next_run_clears_what_a_kill_left(self):
        for scenario, call, when, failing, put, after, line, holds in self.CASES:
            with self.subTest(scenario=scenario, killed_at=call, put=put is not None):
                w = traced_world(self)
                if scenario.endswith("_in_sub"):
                    os.mkdir(w.path("disk", "sub"))
                options = ["-e", f"trace=fsync,{call}", "-e", f"inject={call}:signal=SIGKILL:when={when}"]
                if failing:
                    options += ["-e", "inject=fsync:error=EIO"]
                p = traced(self, w, scenario, options, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                stdout, _ = p.communicate(timeout=TIMEOUT)
                self.assertNotIn("done", stdout.splitlines(), "the driver was not killed")
                where = "disk/sub" if scenario.endswith("_in_sub") else "disk"
                left = [n for n in w.listing(where) if n != "own"]
                self.assertEqual(len(left), 1, left)
                self.assertRegex(left[0], r"^r_name\.tmp\.\d+\.[-_A-Za-z0-9]{12}$")
                if put is not None:
                    w.write("disk/r_name", put)
                r, lines = w.run(after)
                said = "\n".join(lines[-12:]) + r.stderr
                self.assertIn(line, lines, said)
                self.assertEqual(w.listing(), sorted(holds), said)
                for n, text in holds.items():
                    if text == "dir":
                        self.assertEqual(os.listdir(w.path("disk", n)), [])
                    else:
                        self.assertEqual(w.read("disk/" + n), text)
                if put is not None:
                    self.assertIn("leftover sweep: /disk/r_name was taken meanwhile: the entry moved aside from it "
                                  "stands at /disk/r_name.aside.1", r.stdout)

    def test_a_number_given_again_keeps_no_leftover(self):
        # In a process namespace of its own the killed driver's number comes
        # round again at once: the next run finds it held by a live process,
        # and with its clock set back a minute, finds the leftover made
        # after that process began.  Neither says anything of a leftover no
        # maker holds.
        own_numbers = ["unshare", "-pf", "--mount-proc"]
        if subprocess.run(own_numbers + ["true"], capture_output=True).returncode != 0:
            self.skipTest("no process namespace of its own can be made here")
        for shift in (0, -60):
            with self.subTest(clock_shift=shift):
                w = traced_world(self)
                killed = subprocess.run(
                    own_numbers + ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                                   "inject=renameat2:signal=SIGKILL:when=1", DRIVER, "test.cfg", "-frace_mkdir"],
                    cwd=w.dir, capture_output=True, text=True, timeout=TIMEOUT, preexec_fn=die_with_test,
                    env=dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
                left = w.listing()
                self.assertEqual(len(left), 1, killed.stdout[-2000:] + killed.stderr[-2000:])
                number = int(re.fullmatch(r"r_name\.tmp\.(\d+)\.[-_A-Za-z0-9]{12}", left[0]).group(1))
                # Processes that sleep until one has the number, then the
                # driver.
                hold = (f"while :; do sleep 600 & [ $! -ge {number} ] && break; done; "
                        "exec \"$0\" test.cfg -flist_disk")
                r = subprocess.run(own_numbers + ["sh", "-c", hold, DRIVER], cwd=w.dir, capture_output=True,
                                   text=True, timeout=TIMEOUT, preexec_fn=die_with_test,
                                   env=clock_shifted(self, shift) if shift else None)
                said = [line for line in r.stdout.splitlines() if line.startswith("listing")]
                self.assertEqual(said, ["listing "], r.stderr[-2000:])
                self.assertEqual(w.listing(), [])


class RefusedNoReplace(unittest.TestCase):
    """On a FUSE pass-through, which refuses a rename that replaces nothing
    (EINVAL), as NFS, SMB and many FUSE file systems do."""

    def test_a_failed_maker_leaves_no_name(self):
        w = traced_world(self, "fuse")
        options = []
        for n in ("n_bytes", "n_buffer", "n_append"):
            options += ["-P", w.path("disk", n)]
        answers, out = traced(self, w, "made_names_refusing", options + [
            "-e", "trace=pwrite64,write", "-e", "inject=pwrite64,write:error=ENOSPC"])
        for maker in ("write_bytes", "write_buffer", "write_file append"):
            self.assertEqual(answers.get(maker), "0", out)
        self.assertEqual(w.listing(), [])

    def test_a_copy_whose_last_write_out_fails_leaves_no_new_name(self):
        # Its directory's fsync fails: the copy, named by a link there, goes.
        w = traced_world(self, "fuse")
        w.write("disk/n_form.o", old_save(0))
        answers, out = traced(self, w, "last_steps_failing",
                              ["-P", w.path("disk"), "-e", "trace=fsync", "-e", "inject=fsync:error=EIO"])
        for maker, failed, name in LAST_STEP_MAKERS:
            self.assertEqual(answers.get(maker), failed, f"{maker}: {out}")
        self.assertEqual(w.listing(), ["n_form.o"])
        self.assertEqual(w.read("src/mv.txt"), MOVED)

    def test_a_give_back_replaces_nothing_put_at_the_name_meanwhile(self):
        # A move from another volume whose copy's last write-out fails:
        # the take-back parks the test's own file (renamed over the
        # server's just before), and gives it back while a second program
        # puts its file at the name: the second's stays, and the first
        # stands beside it.  Each rename and link the server makes is held
        # for a while; the test acts at the ones it means, told apart by
        # their names.  A look that the name was free, then a plain rename,
        # put the first back over the second.
        numbers = SYSCALLS.get(platform.machine(), {})
        if "renameat" not in numbers:
            self.skipTest("no system call numbers for " + platform.machine())
        for attempt in range(3):
            verdict = self.race_give_back(numbers)
            if verdict is not None:
                break
        self.assertIsNotNone(verdict, "the second file never went in while the give-back was held")

    def race_give_back(self, numbers):
        """One run; None where a file went in after its hold ended."""
        w = traced_world(self, "fuse")
        name, own = w.path("disk", "r_name"), w.path("disk", "own")
        w.write("disk/own", b"another program's text\n")
        own_inode = os.lstat(own).st_ino
        window = 1000000
        p = traced(self, w, "race_move",
                   ["-e", "trace=fsync,renameat,linkat", "-e", "inject=fsync:error=EIO",
                    "-e", f"inject=renameat,linkat:delay_enter={window}"],
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        put = {}

        def put_files(there, still, thread):
            paths = rename_paths(thread)
            if paths is None:
                return False
            if "first" not in put and paths[0] == "disk/r_name" and there not in (None, own_inode):
                os.rename(own, name)  # the park moves it aside
                put["first"] = still()
                return not put["first"]
            if "first" in put and paths[1] == "disk/r_name" and ".tmp." in paths[0]:
                try:
                    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL)
                    os.write(fd, b"the second program's text\n")
                    os.close(fd)
                    put["second"] = still()
                except FileExistsError:
                    put["second"] = False
                return True
            return False

        answers, out = held_run_at(self, p, [numbers["renameat"], numbers["linkat"]], name, put_files)
        self.assertEqual(answers.get("rename"), "1", out)
        self.assertIn("first", put, "the take-back's park was never held with the server's file at the name")
        if not put["first"] or not put.get("second"):
            return None
        self.assertEqual(w.read("disk/r_name"), b"the second program's text\n")
        self.assertEqual(w.listing(), ["r_name", "r_name.aside.1"])
        self.assertEqual(w.read("disk/r_name.aside.1"), b"another program's text\n")
        self.assertEqual(w.read("src/mv.txt"), MOVED)
        self.assertIn("take-back: /disk/r_name was taken meanwhile: the entry moved aside from it stands at "
                      "/disk/r_name.aside.1", out)
        return True

    def test_the_volume_is_asked_for_the_rename_once(self):
        w = traced_world(self, "fuse")
        calls = os.path.join(w.dir, "calls")
        # (the calls go to a file of their own: the later -o wins)
        answers, out = traced(self, w, "mkdirs", ["-o", calls, "-e", "trace=renameat2"])
        self.assertEqual([answers.get(f"mkdir m{i}") for i in range(3)], ["1"] * 3, out)
        self.assertEqual([answers.get(f"write_file f{i}") for i in range(3)], ["1"] * 3, out)
        self.assertEqual(w.listing(), ["f0", "f1", "f2", "m0", "m1", "m2"])
        with open(calls) as f:
            renames = f.read()
        # The first mkdir learns that the volume refuses the flag; the
        # other mkdirs make their directories at once, and the new files
        # are linked at their names at once.
        self.assertEqual(len(re.findall(r"renameat2\(.*RENAME_NOREPLACE", renames)), 1, renames)

if __name__ == "__main__":
    unittest.main()
