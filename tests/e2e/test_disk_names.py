"""Names of files: two names of one file are never copied onto each other,
rename moves names as the system's rename does, save where that would lose a
text, writes go through chains of symbolic links to their end, and a save
over a save with a second hard link keeps the backup.  Copies of files that
read on past their size (a link to /proc/self/pagemap) copy what the size
said, and a copy that the evaluation limit stops leaves the existing output
alone."""

import gzip
import os
import unittest

import fuse_passthrough
from disk_support import MOVED, Scratch, old_text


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
        # systems (the link left as it was when the copy fails); a link is never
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
