"""Efuns that give a file new text on a small file system of its own (a
tmpfs, and where the machine allows it ext2 and btrfs images on loop
devices): on a full disk each failure is reported as ever and leaves the old
file byte for byte as it was, with nothing left beside it; with room each
succeeds, an append or a write inside a file in place, a whole new text put
in place under the old file's mode.  Replacements that would need room over
the old bytes (holes, copy-on-write), a kill during a large overwrite, and
failed appends beside ones that fit keep every text whole.  Two names of one
file are never copied onto each other, and rename moves names as the
system's rename does, save where that would lose a text.  Copies of files that read
on past their size (a link to /proc/self/pagemap) copy what the size said,
and a copy that the evaluation limit stops leaves the existing output
alone."""

import base64
import ctypes
import errno
import gzip
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import fuse_passthrough
from driver_support import HERE

DRIVER = os.environ.get("DRIVER", "driver")
TIMEOUT = 90
LINES = 3500
LIBC = ctypes.CDLL(None, use_errno=True)

CONFIG = """name : Disk Test
mudlib directory : lib
log directory : log
include directories : /include
master file : /master
debug log file : debug.log
maximum read file size : 16000000
maximum string length : 100000000
maximum byte transfer : 16000000
"""

# The files on the small disk: old text of 3,500 lines each.
TARGETS = ("a.txt", "b.gz", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt", "h.gz", "i.txt",
           "j.txt", "k.gz", "l.txt")


def old_text(name):
    return "".join(f"old line {i:04} of {name}\n" for i in range(LINES)).encode()


def new_text(seed):
    # Random lines: compressed, the text still needs more room than the
    # full disk has, also after the old file's room is given back.
    rng = random.Random(seed)
    return b"".join(base64.b64encode(rng.randbytes(48)) + b"\n" for _ in range(LINES))


NEW = new_text(1)
MOVED = new_text(2)

CLONE_NEWNS = 0x20000
MS_REC, MS_PRIVATE = 0x4000, 0x40000
PR_SET_PDEATHSIG = 1
_own_mounts = False


def own_mounts():
    """Moves this test process, once, into a mount namespace of its own,
    whose mounts only it and its children see and which ends with the last
    of them: a run killed at its time-out leaves no mount behind, nor the
    loop device under one (mount -o loop frees it with the mount).  Where
    that is not allowed the mounts are the machine's, as before."""
    global _own_mounts
    if _own_mounts:
        return
    if LIBC.unshare(CLONE_NEWNS) == 0:
        # Mounts made here must not spread back to the machine's namespace.
        LIBC.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None)
    _own_mounts = True
    # The scratch directories of killed runs, named by their process.
    for name in os.listdir(tempfile.gettempdir()):
        m = re.fullmatch(r"full_disk\.(\d+)\..*", name)
        if m and not os.path.exists(f"/proc/{m.group(1)}"):
            shutil.rmtree(os.path.join(tempfile.gettempdir(), name), ignore_errors=True)


def die_with_test():
    """A child's preexec_fn: the child is killed when the test process
    ends, so that no driver outlives a killed run and keeps its mounts."""
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Scratch:
    """A scratch world with a file system of its own mounted at lib/disk: a
    tmpfs, or an image of fs on a loop device."""

    def __init__(self, test, size, fs="tmpfs", mkfs_options=()):
        own_mounts()
        self.dir = tempfile.mkdtemp(prefix=f"full_disk.{os.getpid()}.")
        test.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.lib = os.path.join(self.dir, "lib")
        shutil.copytree(os.path.join(HERE, "disk_lib"), self.lib)
        os.makedirs(self.path("src"))
        os.makedirs(self.path("disk"))
        os.makedirs(os.path.join(self.dir, "log"))
        with open(os.path.join(self.dir, "test.cfg"), "w") as f:
            f.write(CONFIG)
        if fs == "fuse":
            # A pass-through of a directory: no unnamed temporary files.
            backing = os.path.join(self.dir, "backing")
            os.makedirs(backing)
            fuse_passthrough.mount(test, backing, self.path("disk"))
            return
        if fs == "tmpfs":
            mount = ["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", self.path("disk")]
        else:
            image = os.path.join(self.dir, f"{fs}.img")
            with open(image, "wb") as f:
                f.truncate(size)
            mkfs = shutil.which(f"mkfs.{fs}")
            if not mkfs:
                test.skipTest(f"mkfs.{fs} is not installed (scripts/setup.sh installs it)")
            made = subprocess.run([mkfs, "-q", "-F" if fs.startswith("ext") else "-f", *mkfs_options, image],
                                  capture_output=True, text=True)
            if made.returncode != 0:
                test.skipTest(f"mkfs.{fs} failed: " + made.stderr.strip())
            mount = ["mount", "-o", "loop", image, self.path("disk")]
        r = subprocess.run(mount, capture_output=True, text=True)
        if r.returncode != 0:
            test.skipTest(f"mounting a {fs} needs root and a loop device: " + r.stderr.strip())
        test.addCleanup(subprocess.run, ["umount", self.path("disk")], check=True)
        if fs.startswith("ext"):
            os.rmdir(self.path("disk", "lost+found"))

    def path(self, *parts):
        return os.path.join(self.lib, *parts)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def fill_disk(self, leave):
        """Fills the disk but for leave bytes."""
        # Unbuffered: a buffer's last part written would fail again at the close.
        with open(self.path("disk", "ballast"), "wb", buffering=0) as f:
            block = b"\1" * 65536
            try:
                while True:
                    f.write(block)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
            size = f.tell()
        os.truncate(self.path("disk", "ballast"), max(0, size - leave))
        self.sync_disk()

    def sync_disk(self):
        """Writes out what the small disk holds in memory, and only that:
        os.sync() would wait for every dirty page of the machine."""
        fd = os.open(self.path("disk"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            if LIBC.syncfs(fd) != 0:
                raise OSError(ctypes.get_errno(), "syncfs failed")
        finally:
            os.close(fd)

    def listing(self, where="disk"):
        return sorted(os.listdir(self.path(where)))

    def run(self, scenario):
        r = subprocess.run([DRIVER, "test.cfg", "-f" + scenario], cwd=self.dir, preexec_fn=die_with_test,
                           capture_output=True, text=True, timeout=TIMEOUT)
        return r, r.stdout.splitlines()


# Written in place: appends and writes inside a file.
IN_PLACE = ("c.txt", "d.txt", "e.txt", "l.txt")


class FullDisk(unittest.TestCase):
    """The writes on a tmpfs; the subclasses run them on other file systems."""
    FS, SIZE = "tmpfs", "8m"

    def setUp(self):
        self.world = Scratch(self, self.SIZE, self.FS)
        w = self.world
        w.write("src/new.txt", NEW)
        w.write("src/mv.txt", MOVED)
        w.write("src/pack.txt", NEW)
        w.write("src/unpack.gz", gzip.compress(NEW))
        for name in TARGETS:
            w.write(f"disk/{name}", old_text(name))
            os.chmod(w.path("disk", name), 0o640)
        self.before = {name: os.stat(w.path("disk", name)) for name in TARGETS}

    def assert_in_place(self, name, same_inode=True):
        st = os.stat(self.world.path("disk", name))
        if same_inode:
            self.assertEqual(st.st_ino, self.before[name].st_ino, name)
        self.assertEqual(st.st_mode, self.before[name].st_mode, name)
        self.assertEqual((st.st_uid, st.st_gid), (self.before[name].st_uid, self.before[name].st_gid), name)

    def test_failed_writes_leave_the_old_text(self):
        w = self.world
        w.fill_disk(leave=32 * 1024)
        r, lines = w.run("writes")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(f"new text {len(NEW)}", lines, r.stdout)
        full = "No space left on device"
        for want in ("write_file 0", f"write_file: writing /disk/a.txt failed: {full}",
                     "write_file gzip 0", f"write_file: writing /disk/b.gz failed: {full}",
                     "write_file append 0", f"write_file: writing /disk/c.txt failed: {full}",
                     "write_bytes 0", f"write_bytes: writing /disk/d.txt failed: {full}",
                     "write_buffer 0", f"write_bytes: writing /disk/e.txt failed: {full}",
                     "cp -1", f"Error copying file from /src/new.txt to /disk/f.txt, Error: {full}",
                     "rename 1", f"Error copying file from /src/mv.txt to /disk/g.txt, Error: {full}",
                     "compress_file 0", f"compress_file: /src/pack.txt to /disk/h.gz failed: {full}",
                     "uncompress_file 0",
                     f"uncompress_file: /src/unpack.gz to /disk/i.txt failed: {full}",
                     "async_write -1", "async_write gzip -1", "async_write append -1", "done"):
            self.assertIn(want, lines, r.stdout)
        for name in TARGETS:
            kept = w.read(f"disk/{name}")
            # Compared whole but not printed: a failure shows the sizes.
            self.assertEqual(len(kept), len(old_text(name)), name)
            self.assertTrue(kept == old_text(name), name)
            self.assert_in_place(name)
        self.assertEqual(w.listing(), sorted(TARGETS + ("ballast",)))
        self.assertEqual(sorted(os.listdir(w.path("src"))), ["mv.txt", "new.txt", "pack.txt", "unpack.gz"])

    def test_writes_with_room_succeed(self):
        w = self.world
        r, lines = w.run("writes")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for want in ("write_file 1", "write_file gzip 1", "write_file append 1", "write_bytes 1",
                     "write_buffer 1", "cp 1", "rename 0", "compress_file 1", "uncompress_file 1",
                     "async_write 0", "async_write gzip 0", "async_write append 0", "done"):
            self.assertIn(want, lines, r.stdout)
        half = len(old_text("e.txt")) // 2
        expected = {
            "a.txt": NEW, "c.txt": old_text("c.txt") + NEW, "d.txt": old_text("d.txt") + NEW,
            "e.txt": old_text("e.txt")[:half] + NEW, "f.txt": NEW, "g.txt": MOVED, "i.txt": NEW,
            "j.txt": NEW, "l.txt": old_text("l.txt") + NEW,
        }
        for name in TARGETS:
            data = w.read(f"disk/{name}")
            if name.endswith(".gz"):
                data = gzip.decompress(data)
            self.assertTrue(data == expected.get(name, NEW), name)
            self.assert_in_place(name, same_inode=name in IN_PLACE)
        self.assertEqual(sorted(os.listdir(w.path("disk"))), sorted(TARGETS))
        # The moved, compressed and expanded inputs are gone.
        self.assertEqual(os.listdir(w.path("src")), ["new.txt"])


class FullDiskExt2(FullDisk):
    """ext2 keeps no room aside for a file: appends must still work."""
    FS, SIZE = "ext2", 32 << 20


class FullDiskBtrfs(FullDisk):
    FS, SIZE = "btrfs", 300 << 20


def text_of(tag, size):
    line = f"{tag} line of the text, with some more words to make it longer\n".encode()
    return line * (size // len(line))


class TightReplacements(unittest.TestCase):
    """Whole new texts no larger than the old ones, where writing over the
    old bytes needs room the disk lacks: a tmpfs file with holes, blocks
    that copy-on-write must copy, and hard-linked files, which are written
    over in place.  Each fails with the old text whole on every name."""
    CASES = [
        # fs, disk size, old text, bytes the old file reaches, new size, room left, hard-linked
        ("tmpfs", "2m", 64 << 10, 1 << 20, 500 << 10, 64 << 10, False),
        ("btrfs", 300 << 20, 8 << 20, 8 << 20, 8 << 20, 2 << 20, False),
        ("btrfs", 300 << 20, 900 << 10, 900 << 10, 900 << 10, 2000 << 10, True),
    ]

    def test_replacements_keep_the_old_text(self):
        for fs, disk, old_size, reach, new_size, room, linked in self.CASES:
            with self.subTest(fs=fs, linked=linked):
                w = Scratch(self, disk, fs)
                w.write("src/new.txt", text_of("new", new_size))
                old = {}
                for name in ("a.txt", "c.txt", "d.txt"):
                    w.write(f"disk/{name}", text_of(f"old {name}", old_size))
                    os.truncate(w.path("disk", name), reach)
                    old[name] = w.read(f"disk/{name}")
                    if linked:
                        os.link(w.path("disk", name), w.path("disk", name + ".also"))
                        old[name + ".also"] = old[name]
                w.fill_disk(leave=room)
                r, lines = w.run("tight")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                for want in ("write_file 0", "cp -1", "async_write -1", "done"):
                    self.assertIn(want, lines, r.stdout)
                for name, text in old.items():
                    self.assertTrue(w.read(f"disk/{name}") == text, name)
                self.assertEqual(w.listing(), sorted(list(old) + ["ballast"]))


class KilledOverwrite(unittest.TestCase):
    """Kills during a large overwrite and a large save, one after the other
    on one volume: each leaves the old or the new text, and nothing beside
    it where the file system makes unnamed temporary files; elsewhere at
    most one temporary per file, the next write removing the last kill's."""
    # file system, volume size, whether it makes unnamed temporaries
    CASES = [("tmpfs", "256m", True), ("ext4", 256 << 20, True), ("btrfs", 300 << 20, True),
             ("fuse", None, False)]
    # The line after which the kill comes, and how long after it.
    KILLS = [("writing", 0), ("writing", 0.002), ("writing", 0.005), ("saving", 0), ("saving", 0.005),
             ("writing", 0), ("saving", 0.01)]

    def run_big(self, w, kill=None):
        p = subprocess.Popen([DRIVER, "test.cfg", "-fbig"], cwd=w.dir, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, preexec_fn=die_with_test)
        try:
            if kill:
                for line in p.stdout:
                    if line.strip() == kill[0]:
                        break
                time.sleep(kill[1])
                p.send_signal(signal.SIGKILL)
            out, err = p.communicate(timeout=TIMEOUT)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        return out, err

    def test_a_kill_leaves_the_old_or_the_new_text(self):
        old = text_of("old", 40 << 20)
        new = b"a new line of the big text, the same each time\n" * (1 << 20)
        old_save = b"#/saver.c\nentries ([])\n"
        for fs, size, unnamed in self.CASES:
            with self.subTest(fs=fs):
                w = Scratch(self, size, fs)
                w.write("disk/big.txt", old)
                w.write("disk/big.o", old_save)
                out, err = self.run_big(w)
                self.assertIn("write_file 1", out.splitlines(), out + err)
                self.assertIn("save_object 1", out.splitlines(), out + err)
                self.assertTrue(w.read("disk/big.txt") == new)
                new_save = w.read("disk/big.o")
                self.assertEqual(w.listing(), ["big.o", "big.txt"])
                for kill in self.KILLS:
                    w.write("disk/big.txt", old)
                    w.write("disk/big.o", old_save)
                    self.run_big(w, kill)
                    text, save = w.read("disk/big.txt"), w.read("disk/big.o")
                    self.assertTrue(text in (old, new), f"after {kill}: {len(text)} bytes")
                    self.assertTrue(save in (old_save, new_save), f"after {kill}: {len(save)} bytes")
                    left = [n for n in w.listing() if n not in ("big.o", "big.txt")]
                    if unnamed:
                        self.assertEqual(left, [], kill)
                    else:
                        for name in ("big.txt", "big.o"):
                            mine = [n for n in left if n.startswith(name + ".tmp.")]
                            self.assertLessEqual(len(mine), 1, (kill, left))
                        self.assertEqual(len(left), len([n for n in left if ".tmp." in n]), left)


class Appends(unittest.TestCase):
    def test_a_failed_append_takes_back_only_its_own_bytes(self):
        # On ext2, which keeps no room aside, a failing append writes bytes
        # until the disk is full; a short append that comes after them
        # keeps them (they are no longer the failed append's to take), and
        # one under way when it fails makes it leave its take-back to the
        # last append of the file.  Either way no file ends in them.
        for fs, size in (("tmpfs", "512k"), ("ext2", 1 << 20)):
            with self.subTest(fs=fs):
                w = Scratch(self, size, fs)
                r, lines = w.run("appends")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(lines.count("async_write -1"), 100, r.stdout)
                wrote = [l[len("wrote "):] for l in lines if l.startswith("wrote ")]
                self.assertGreater(len(wrote), 0)
                text = w.read("disk/log.txt").decode()
                if fs == "ext2":
                    text = re.sub(r"^x+", "", text, flags=re.M)
                self.assertEqual(text.splitlines(), [f"line {x}" for x in wrote])
                self.assertTrue(text.endswith("\n"))


class Links(unittest.TestCase):
    def test_two_names_of_one_file_and_overwrites_through_links(self):
        w = Scratch(self, "8m")
        text = old_text("a.txt")
        packed = gzip.compress(text)
        for name in ("a", "w", "h", "r", "s", "t", "v"):
            w.write(f"disk/{name}.txt", text)
        w.write("disk/p.gz", packed)
        for name in ("x", "y"):
            w.write(f"src/{name}.txt", text)
        w.write("src/v.txt", MOVED)
        # More than the small disk holds: a copy of it fails.
        with open(w.path("src", "big.txt"), "wb") as f:
            f.truncate(9 << 20)
        os.chmod(w.path("disk", "w.txt"), 0o604)
        # x, y: links from the small disk to files on another file system.
        for link, target in (("a.link", "a.txt"), ("p.link", "p.gz"), ("w.link", "w.txt"),
                             ("r.link", "r.txt"), ("s.link", "s.txt"), ("v.link", "v.txt"),
                             ("z.link", "a.txt"), ("x.link", "../src/x.txt"),
                             ("y.link", "../src/y.txt")):
            os.symlink(target, w.path("disk", link))
        for name, other in (("a.txt", "a.hard"), ("h.txt", "h.other"), ("t.txt", "t.hard")):
            os.link(w.path("disk", name), w.path("disk", other))
        r, lines = w.run("links")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for want in ("cp 0", "cp hard 0", "cp onto target 0", "rename onto link 0",
                     "rename onto target 1", "rename hard 0", "rename across onto link 0",
                     "rename across onto target 1", "rename across onto other link 0",
                     "rename across too big 1",
                     "rename twice *`/disk/a.txt' and `/disk//a.txt' are the same file",
                     "compress_file 0", "uncompress_file 0", "write_file link 1",
                     "write_file hard 1", "done"):
            self.assertIn(want, lines, r.stdout)
        # A file renamed onto a link takes the link's name, also across file
        # systems (the link put back when the copy fails); a link is never
        # put in the place of the file it leads to; of two hard links the
        # one moved goes.
        for name in ("r.link", "t.hard", "x.link"):
            self.assertFalse(os.path.islink(w.path("disk", name)), name)
            self.assertTrue(w.read("disk/" + name) == text, name)
        self.assertEqual(os.stat(w.path("disk", "t.hard")).st_nlink, 1)
        self.assertEqual(os.readlink(w.path("disk", "s.link")), "s.txt")
        self.assertTrue(w.read("disk/s.txt") == text)
        self.assertEqual(os.readlink(w.path("disk", "y.link")), "../src/y.txt")
        self.assertTrue(w.read("src/y.txt") == text)
        self.assertFalse(os.path.islink(w.path("disk", "v.link")))
        self.assertTrue(w.read("disk/v.link") == MOVED)
        self.assertTrue(w.read("disk/v.txt") == text)
        self.assertEqual(os.readlink(w.path("disk", "z.link")), "a.txt")
        self.assertEqual(sorted(os.listdir(w.path("src"))), ["big.txt", "y.txt"])
        self.assertTrue(w.read("disk/a.txt") == text)
        self.assertTrue(w.read("disk/a.link") == text)
        self.assertTrue(w.read("disk/p.gz") == packed)
        # Through a symbolic link the target takes the text, with its mode,
        # and the link stays a link; every name of a hard-linked file sees it.
        self.assertEqual(w.read("disk/w.txt"), b"new text\n")
        self.assertEqual(os.readlink(w.path("disk", "w.link")), "w.txt")
        self.assertEqual(os.stat(w.path("disk", "w.txt")).st_mode & 0o777, 0o604)
        self.assertEqual(w.read("disk/h.other"), b"new text\n")
        self.assertEqual(os.stat(w.path("disk", "h.txt")).st_nlink, 2)
        self.assertEqual(w.listing(), ["a.hard", "a.link", "a.txt", "h.other", "h.txt", "p.gz", "p.link",
                                       "r.link", "s.link", "s.txt", "t.hard", "v.link", "v.txt",
                                       "w.link", "w.txt",
                                       "x.link", "y.link", "z.link"])

    def test_a_move_the_limit_stops_keeps_the_link(self):
        # Onto a link on a disk where each write takes a fifth of a second:
        # the copy of 1.6 MB runs into the limit of a second.
        w = Scratch(self, "8m")
        slow = w.path("slow")
        backing = os.path.join(w.dir, "slow_backing")
        os.makedirs(slow)
        os.makedirs(backing)
        fuse_passthrough.mount(self, backing, slow, write_delay=0.2)
        text = old_text("x.txt") * 20
        w.write("src/x.txt", text)
        w.write("slow/x.txt", b"kept\n")
        os.symlink("x.txt", w.path("slow", "x.link"))
        r, lines = w.run("stopped_move")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for want in ("*Too long evaluation. Execution aborted.", "done"):
            self.assertIn(want, lines, r.stdout)
        self.assertFalse([l for l in lines if l.startswith("rename stopped")], r.stdout)
        self.assertEqual(os.readlink(w.path("slow", "x.link")), "x.txt")
        self.assertEqual(w.read("slow/x.txt"), b"kept\n")
        self.assertTrue(w.read("src/x.txt") == text)
        self.assertEqual(w.listing("slow"), ["x.link", "x.txt"])


class Gate(unittest.TestCase):
    """A master refuses the player /disk/secret and /disk/save.o and allows
    every other name.  While the owner saves a hundred times and then
    replaces the secret on a worker, the player writes, appends and renames
    its own file onto the names a temporary beside them could have, and
    reads, writes, moves away and removes every name it sees: it reads no
    text of the owner's, the owner's text stands and the owner hears of
    success.  Where temporaries have names the player can list (FUSE), its
    removing one may make the owner's write fail instead, reported and with
    the old text; the player's text never stands in either file."""
    OWNER = b"the owner's text, a line the same each time\n"

    def test_the_player_never_reaches_the_owners_text(self):
        owner = self.OWNER
        while len(owner) < 32 << 20:
            owner += owner
        for fs, named in (("tmpfs", False), ("fuse", True)):
            with self.subTest(fs=fs):
                w = Scratch(self, "256m", fs)
                w.write("disk/secret", b"the old secret\n")
                r, lines = w.run("gate")
                self.assertEqual(r.returncode, 0, r.stderr)
                for want in ("saves bad 0", "read by the player 0", "attacked 1", "done"):
                    self.assertIn(want, lines)
                secret = w.read("disk/secret")
                if "async_write 0" in lines:
                    self.assertTrue(secret == owner, f"{len(secret)} bytes")
                else:
                    self.assertTrue(named, [l for l in lines if l.startswith("async_write")])
                    self.assertIn("async_write -1", lines)
                    self.assertEqual(secret, b"the old secret\n")
                self.assertTrue(w.read("disk/save.o").startswith(b"#/saver.c\n"))
                # The player's own files, and nothing of the owner's beside.
                for name in w.listing():
                    if name not in ("secret", "save.o"):
                        self.assertTrue(w.read(f"disk/{name}").startswith(b"EVIL"), name)


class Names(unittest.TestCase):
    """write_file through chains of symbolic links, and a save over a save
    with a second hard link."""

    def test_link_chains_and_a_linked_save(self):
        w = Scratch(self, "8m")
        links = []
        for n in (40, 41, 45):
            w.write(f"disk/t{n}.txt", b"old text\n")
            before = f"t{n}.txt"
            for i in range(1, n + 1):
                name = f"l{n}" if i == n else f"l{n}_{i}"
                os.symlink(before, w.path("disk", name))
                links.append(name)
                before = name
        old_save = b"#/saver.c\nentries ([])\n"
        w.write("disk/keep.o", old_save)
        os.chmod(w.path("disk", "keep.o"), 0o640)
        os.link(w.path("disk", "keep.o"), w.path("disk", "keep.bak"))
        r, lines = w.run("names")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("chain 40 1", lines, r.stdout)
        for n in (41, 45):
            self.assertTrue([l for l in lines if l.startswith(f"chain {n} error ")
                             and "Too many levels of symbolic links" in l], r.stdout)
        self.assertEqual(w.read("disk/t40.txt"), b"new text\n")
        for n in (41, 45):
            self.assertEqual(w.read(f"disk/t{n}.txt"), b"old text\n")
        self.assertEqual([l for l in links if not os.path.islink(w.path("disk", l))], [])
        # The save is a new file with the old mode; the backup keeps the
        # old save.
        self.assertIn("save_object linked 1", lines, r.stdout)
        self.assertEqual(w.read("disk/keep.bak"), old_save)
        self.assertTrue(w.read("disk/keep.o").startswith(b"#/saver.c\nentries ([") and
                        w.read("disk/keep.o") != old_save)
        st = os.stat(w.path("disk", "keep.o"))
        self.assertEqual((st.st_nlink, st.st_mode & 0o777), (1, 0o640))
        self.assertEqual(sorted(w.listing()), sorted(links + ["keep.bak", "keep.o", "t40.txt", "t41.txt",
                                                             "t45.txt"]))


class NoInodes(unittest.TestCase):
    """A volume with room but no free inode: every replacement of an
    existing file writes in place; a new file fails as a write."""

    def test_replacements_write_in_place(self):
        w = Scratch(self, 8 << 20, "ext4", ("-N", "64"))
        olds = ("old.txt", "old2.txt", "old3.txt", "old4.txt", "keep.o")
        for name in olds:
            w.write(f"disk/{name}", text_of(f"old {name}", 4096))
        w.write("disk/old2.txt", b"old bytes\n")
        inodes = {name: os.stat(w.path("disk", name)).st_ino for name in olds}
        for k in range(100000):
            try:
                open(w.path("disk", f"f{k}"), "x").close()
            except OSError as e:
                self.assertEqual(e.errno, errno.ENOSPC)
                break
        self.assertGreater(os.statvfs(w.path("disk")).f_bavail * 4096, 4 << 20)
        r, lines = w.run("inodes")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for want in ("save_object 1", "write_file 1", "write_bytes 1", "cp 1", "write_file new 0",
                     "write_file: writing /disk/new.txt failed: No space left on device",
                     "async_write 0", "done"):
            self.assertIn(want, lines, r.stdout)
        self.assertEqual(w.read("disk/old.txt"), b"new text\n")
        self.assertEqual(w.read("disk/old2.txt"), b"new bytes, more than the old\n")
        self.assertEqual(w.read("disk/old3.txt"), w.read("disk/keep.o"))
        self.assertTrue(w.read("disk/keep.o").startswith(b"#/saver.c\nentries (["))
        self.assertEqual(w.read("disk/old4.txt"), b"async text\n")
        self.assertEqual({name: os.stat(w.path("disk", name)).st_ino for name in olds}, inodes)


class EndlessFiles(unittest.TestCase):
    def test_copies_read_no_more_than_the_size(self):
        w = Scratch(self, "8m")
        for name in ("pm", "pm2", "pm.gz"):
            os.symlink("/proc/self/pagemap", w.path("src", name))
        # A sparse file far longer than the limit lets a copy run.
        with open(w.path("src", "sparse"), "wb") as f:
            f.truncate(64 << 30)
        kept = gzip.compress(old_text("old.gz"))
        w.write("disk/old.gz", kept)
        r, lines = w.run("proc")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for want in ("cp pagemap 1", "compress_file pagemap 1", "uncompress_file pagemap 1",
                     "Eval interrupted: object master cost limit reached, limit: 1000000 usec.",
                     "*Too long evaluation. Execution aborted.", "done"):
            self.assertIn(want, lines, r.stdout)
        self.assertFalse([l for l in lines if l.startswith("compress_file sparse")], r.stdout)
        self.assertEqual(w.read("disk/pm_copy"), b"")
        self.assertEqual(gzip.decompress(w.read("disk/pm2.gz")), b"")
        self.assertEqual(w.read("disk/pm_plain"), b"")
        self.assertTrue(w.read("disk/old.gz") == kept)
        self.assertEqual(sorted(os.listdir(w.path("disk"))), ["old.gz", "pm2.gz", "pm_copy", "pm_plain"])
        # compress_file and uncompress_file remove their input: the links.
        self.assertEqual(sorted(os.listdir(w.path("src"))), ["pm", "sparse"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
