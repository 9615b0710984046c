"""Efuns that give a file new text on a small file system of its own: on a
full disk each failure is reported as ever and leaves the old file byte for
byte as it was, with nothing left beside it; with room each writes in place,
keeping the file's inode and mode.  Copies of files that read on past their
size (a link to /proc/self/pagemap) copy what the size said, and a copy that
the evaluation limit stops leaves the existing output alone."""

import base64
import errno
import gzip
import os
import random
import shutil
import subprocess
import tempfile
import unittest

from driver_support import HERE

DRIVER = os.environ.get("DRIVER", "driver")
TIMEOUT = 90
LINES = 3500

CONFIG = """name : Disk Test
mudlib directory : lib
log directory : log
include directories : /include
master file : /master
debug log file : debug.log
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


class Scratch:
    """A scratch world with a tmpfs mounted at lib/disk."""

    def __init__(self, test, size):
        self.dir = tempfile.mkdtemp(prefix="full_disk.")
        test.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.lib = os.path.join(self.dir, "lib")
        shutil.copytree(os.path.join(HERE, "disk_lib"), self.lib)
        os.makedirs(self.path("src"))
        os.makedirs(self.path("disk"))
        os.makedirs(os.path.join(self.dir, "log"))
        with open(os.path.join(self.dir, "test.cfg"), "w") as f:
            f.write(CONFIG)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", self.path("disk")],
                           capture_output=True, text=True)
        if r.returncode != 0:
            test.skipTest("mounting a tmpfs needs root: " + r.stderr.strip())
        test.addCleanup(subprocess.run, ["umount", self.path("disk")], check=True)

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
        with open(self.path("disk", "ballast"), "wb") as f:
            block = b"\0" * 65536
            try:
                while True:
                    f.write(block)
                    f.flush()
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
            size = f.tell()
        os.truncate(self.path("disk", "ballast"), max(0, size - leave))

    def run(self, scenario):
        r = subprocess.run([DRIVER, "test.cfg", "-f" + scenario], cwd=self.dir,
                           capture_output=True, text=True, timeout=TIMEOUT)
        return r, r.stdout.splitlines()


class FullDisk(unittest.TestCase):
    def setUp(self):
        self.world = Scratch(self, "8m")
        w = self.world
        w.write("src/new.txt", NEW)
        w.write("src/mv.txt", MOVED)
        w.write("src/pack.txt", NEW)
        w.write("src/unpack.gz", gzip.compress(NEW))
        for name in TARGETS:
            w.write(f"disk/{name}", old_text(name))
            os.chmod(w.path("disk", name), 0o640)
        self.before = {name: os.stat(w.path("disk", name)) for name in TARGETS}

    def assert_in_place(self, name):
        st = os.stat(self.world.path("disk", name))
        self.assertEqual(st.st_ino, self.before[name].st_ino, name)
        self.assertEqual(st.st_mode, self.before[name].st_mode, name)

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
        self.assertEqual(sorted(os.listdir(w.path("disk"))), sorted(TARGETS + ("ballast",)))
        self.assertEqual(sorted(os.listdir(w.path("src"))), ["mv.txt", "new.txt", "pack.txt", "unpack.gz"])

    def test_writes_with_room_replace_the_text_in_place(self):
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
            self.assert_in_place(name)
        self.assertEqual(sorted(os.listdir(w.path("disk"))), sorted(TARGETS))
        # The moved, compressed and expanded inputs are gone.
        self.assertEqual(os.listdir(w.path("src")), ["new.txt"])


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
