"""Efuns that give a file new text on a small file system of its own (a
tmpfs, and where the machine allows it ext2 and btrfs images on loop
devices): on a full disk each failure is reported as ever and leaves the old
file byte for byte as it was, with nothing left beside it; with room each
succeeds, an append or a write inside a file in place, a whole new text put
in place under the old file's mode.  Replacements that would need room over
the old bytes (holes, copy-on-write) and failed appends beside ones that fit
keep every text whole; on a volume with room but no free inode, existing
files are written in place."""

import errno
import gzip
import os
import re
import unittest

from disk_support import MOVED, NEW, TARGETS, Scratch, old_text, text_of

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



class TightReplacements(unittest.TestCase):
    """Whole new texts no larger than the old ones, where writing over the
    old bytes needs room the disk lacks: a tmpfs file with holes, and blocks
    that copy-on-write must copy.  Each fails with the old text whole on
    every name.  (Hard-linked files: test_linked_writes.py.)"""
    CASES = [
        # fs, disk size, old text, bytes the old file reaches, new size, room left, hard-linked
        ("tmpfs", "2m", 64 << 10, 1 << 20, 500 << 10, 64 << 10, False),
        ("btrfs", 300 << 20, 8 << 20, 8 << 20, 8 << 20, 2 << 20, False),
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
