"""Whole new texts of files with two names, which are given the text in
place: every name ends with the old text or the new, never part of each,
on volumes that write every block anew (btrfs behind an overlay or FUSE,
where the type the file shows is not btrfs, and a mixed-mode btrfs, whose
free count is no promise); and two writers of one file under two names,
one on a worker and one on the main thread, leave one whole text and are
both told success; and a symbolic link out of the mudlib put at the name
while the new text is prepared gets none of it."""

import errno
import os
import subprocess
import time
import unittest

import fuse_passthrough
from disk_support import DRIVER, TIMEOUT, Scratch, die_with_test

OLD_LINE = b"old line of the linked text\n"
NEW_LINE = b"new line of the linked text\n"


def fill_leaving(w, room):
    """Fills the disk but for room bytes: a btrfs so full may not cut a
    file, so the room is kept aside first in a file of its own, which is
    removed once the disk is full."""
    w.write("disk/room", b"\1" * room)
    w.sync_disk()
    with open(w.path("disk", "ballast"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\1" * 65536)
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
    os.unlink(w.path("disk", "room"))
    w.sync_disk()


class LinkedOnCopyOnWrite(unittest.TestCase):
    """write_file of a file with two names on a small btrfs, reached
    directly, through an overlay or through FUSE, with little room left
    beside it: it either fails with the old text on both names or succeeds
    with the new text on both."""
    OURS = ("ballast", "files", "lower", "work")  # the test's own names beside the file
    MIXED_LINES = 900 * 1024 // len(OLD_LINE)
    # where the file is reached, volume size, mkfs options, lines of the old
    # text and of the new, room left, the answer when it is known (else
    # either)
    CASES = [
        # Where the volume shares the temporary's blocks with the file, the
        # text needs no room of its own; a shorter one ends in a part of a
        # block, which is shared only at the end of the file.
        ("btrfs", 300 << 20, (), MIXED_LINES + 1000, MIXED_LINES, 1200 << 10, 1),
        ("overlay", 200 << 20, (), 1_500_000, 1_500_000, 52 << 20, None),
        # FUSE shares no blocks, and hides that the volume writes anew.
        ("fuse", 200 << 20, (), 1_500_000, 1_500_000, 52 << 20, 0),
        ("btrfs", 128 << 20, ("--mixed",), MIXED_LINES, MIXED_LINES, 1200 << 10, None),
        ("btrfs", 128 << 20, ("--mixed",), MIXED_LINES, MIXED_LINES, 1600 << 10, None),
    ]

    def reach(self, w, via):
        """The directory of the world, under /, that reaches the btrfs
        mounted at lib/disk by way of via."""
        if via == "btrfs":
            return "disk"
        inner = w.path("disk", "files")
        os.makedirs(inner)
        os.makedirs(w.path(via))
        if via == "fuse":
            fuse_passthrough.mount(self, inner, w.path(via))
            return via
        for d in ("lower", "work"):
            os.makedirs(w.path("disk", d))
        options = f"lowerdir={w.path('disk', 'lower')},upperdir={inner},workdir={w.path('disk', 'work')}"
        r = subprocess.run(["mount", "-t", "overlay", "overlay", "-o", options, w.path(via)],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest("mounting an overlay needs root: " + r.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", w.path(via)], check=True)
        return via

    def test_every_name_keeps_one_whole_text(self):
        for via, disk, options, old_lines, lines, room, known in self.CASES:
            with self.subTest(via=via, mkfs=options, room=room):
                w = Scratch(self, disk, "btrfs", options)
                where = self.reach(w, via)
                old, new = OLD_LINE * old_lines, NEW_LINE * lines
                w.write(f"{where}/a.txt", old)
                os.link(w.path(where, "a.txt"), w.path(where, "a.also"))
                w.write("src/line", NEW_LINE)
                w.write("src/linked", f"/{where}/a.txt {lines}".encode())
                fill_leaving(w, room)
                r, out = w.run("linked")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("done", out, r.stdout)
                answer = [l for l in out if l.startswith("write_file ")]
                self.assertIn(answer, (["write_file 0"], ["write_file 1"]), r.stdout)
                if known is not None:
                    self.assertEqual(answer, [f"write_file {known}"])
                want = new if answer == ["write_file 1"] else old
                for name in ("a.txt", "a.also"):
                    text = w.read(f"{where}/{name}")
                    # Compared whole but not printed: a failure shows the
                    # count of new lines.
                    self.assertTrue(text == want, f"{answer} {name}: {text.count(NEW_LINE)} new lines, "
                                                  f"{text.count(OLD_LINE)} old, {len(text)} bytes")
                self.assertEqual(sorted(n for n in os.listdir(w.path(where)) if n not in self.OURS),
                                 ["a.also", "a.txt"])


class TwoNamesAtOnce(unittest.TestCase):
    """On a slow FUSE volume a worker's async_write of 2 MB of a to one name
    of a file is under way in place when the main thread's write_file of
    3 MB of b to its other name comes: both succeed, and the file holds one
    whole text, not part of each."""

    def test_one_whole_text_stands(self):
        w = Scratch(self, "8m")
        backing = os.path.join(w.dir, "slow_backing")
        os.makedirs(backing)
        os.makedirs(w.path("slow"))
        fuse_passthrough.mount(self, backing, w.path("slow"), write_delay=0.05, use_ino=True)
        w.write("slow/h", OLD_LINE * 1000)
        os.link(w.path("slow", "h"), w.path("slow", "h2"))
        r, out = w.run("two_names")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for want in ("write_file 1", "async_write 0", "done"):
            self.assertIn(want, out, r.stdout)
        text = w.read("slow/h")
        self.assertTrue(text in (b"a" * (2 << 20), b"b" * (3 << 20)),
                        f"{text.count(b'a')} a-bytes, {text.count(b'b')} b-bytes")
        self.assertEqual(os.stat(w.path("slow", "h2")).st_ino, os.stat(w.path("slow", "h")).st_ino)
        self.assertEqual(sorted(os.listdir(w.path("slow"))), ["h", "h2"])


class LinkPutAtTheName(unittest.TestCase):
    """A shell user replaces one name of a file with two names by a
    symbolic link out of the mudlib while write_file prepares the file's
    new text on a slow FUSE volume (in a temporary there, before giving it
    to the file in place): the write fails, the link's target keeps its
    text and the file's other name the old one.  The text used to follow
    the link, and write_file answered 1."""
    LINES = (4 << 20) // len(NEW_LINE)

    def swap_while_prepared(self, w, backing, outside):
        """Runs the write and swaps the name for the link while the
        temporary is under way: whether the swap came before the text was
        all there (else the run shows nothing), and the driver's lines."""
        p = subprocess.Popen([DRIVER, "test.cfg", "-flinked"], cwd=w.dir, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, preexec_fn=die_with_test)
        in_time = False
        try:
            deadline = time.monotonic() + TIMEOUT
            while True:
                self.assertIsNone(p.poll(), "the driver ended before its temporary came")
                self.assertLess(time.monotonic(), deadline, "no temporary came")
                temporary = [n for n in os.listdir(backing) if n.startswith("h.tmp.")]
                if temporary and os.stat(os.path.join(backing, temporary[0])).st_size > 0:
                    break
                time.sleep(0.005)
            os.unlink(w.path("slow", "h"))
            os.symlink(outside, w.path("slow", "h"))
            # The text goes to the file only once the temporary holds all of it.
            in_time = os.stat(os.path.join(backing, temporary[0])).st_size < self.LINES * len(NEW_LINE)
            out, err = p.communicate(timeout=TIMEOUT)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual(p.returncode, 0, out + err)
        return in_time, out.splitlines()

    def test_the_link_gets_no_text(self):
        for attempt in range(5):
            w = Scratch(self, "8m")
            backing = os.path.join(w.dir, "slow_backing")
            os.makedirs(backing)
            os.makedirs(w.path("slow"))
            fuse_passthrough.mount(self, backing, w.path("slow"), write_delay=0.05)
            outside = os.path.join(w.dir, "outside")
            with open(outside, "wb") as f:
                f.write(b"a file out of the mudlib\n")
            w.write("slow/h", OLD_LINE * 1000)
            os.link(w.path("slow", "h"), w.path("slow", "h2"))
            w.write("src/line", NEW_LINE)
            w.write("src/linked", f"/slow/h {self.LINES}".encode())
            in_time, out = self.swap_while_prepared(w, backing, outside)
            if in_time:
                break
        else:
            self.fail("the write was always done before the name could be swapped")
        with open(outside, "rb") as f:
            self.assertTrue(f.read() == b"a file out of the mudlib\n", "the link's target got the text")
        self.assertEqual([l for l in out if l.startswith(("write_file ", "done", "scenario"))],
                         ["write_file 0", "done"])
        self.assertTrue(os.path.islink(os.path.join(backing, "h")))
        self.assertTrue(w.read("slow/h2") == OLD_LINE * 1000, "the other name lost its old text")
        self.assertEqual(sorted(os.listdir(backing)), ["h", "h2"])


class LinkedInALowerLayer(unittest.TestCase):
    """A file with two names in an overlay's lower layer, written through
    the overlay, which copies it up as it is opened for writing: the copy
    shows another inode number, and another device where the upper layer
    is another file system.  write_file answers 1 and the name holds the
    new text (the overlay gives the copy one name)."""

    def test_the_copied_up_file_takes_the_text(self):
        for upper_on in ("the same file system", "another file system"):
            with self.subTest(upper=upper_on):
                w = Scratch(self, "8m")
                lower = w.path("disk", "lower")
                os.makedirs(lower)
                up = w.path("disk")
                if upper_on == "another file system":
                    up = os.path.join(w.dir, "upper_fs")
                    os.makedirs(up)
                    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", up], check=True)
                    self.addCleanup(subprocess.run, ["umount", up], check=True)
                for d in ("upper", "work"):
                    os.makedirs(os.path.join(up, d))
                os.makedirs(w.path("ov"))
                options = f"lowerdir={lower},upperdir={up}/upper,workdir={up}/work"
                r = subprocess.run(["mount", "-t", "overlay", "overlay", "-o", options, w.path("ov")],
                                   capture_output=True, text=True)
                if r.returncode != 0:
                    self.skipTest("mounting an overlay needs root: " + r.stderr.strip())
                self.addCleanup(subprocess.run, ["umount", w.path("ov")], check=True)
                with open(os.path.join(lower, "h"), "wb") as f:
                    f.write(OLD_LINE * 1000)
                os.link(os.path.join(lower, "h"), os.path.join(lower, "h2"))
                w.write("src/line", NEW_LINE)
                w.write("src/linked", b"/ov/h 1000")
                r, out = w.run("linked")
                self.assertEqual([l for l in out if l.startswith(("write_file ", "done", "scenario"))],
                                 ["write_file 1", "done"], r.stderr)
                self.assertTrue(w.read("ov/h") == NEW_LINE * 1000, "the name lost the new text")


if __name__ == "__main__":
    unittest.main(verbosity=2)
