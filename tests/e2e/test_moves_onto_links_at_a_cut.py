"""Moves from another volume onto symbolic links, on a volume without a
journal (ext4 made without one, and ext2), at a power cut right after
rounds of a save over its own file, a move onto one link that fails for
want of room, a move onto another that goes through, and a removal in the
same directory: once the check a boot runs (e2fsck -fy) has mended the
volume, each link the failed move met is the same link to its target, and
each one a move replaced is that link or the whole moved file, never gone
nor another file's text.  The saves free their old files' inodes and the
moves their copies' and spares'; the removal's write-out of the directory
puts the names on the disk, and every inode on the disk under a name must
by then be that name's.

The cut is a copy of the volume's image that shares its blocks, taken as
soon as the scenario's last line is said (disk_support.py); eight rounds a
cut, a few cuts on each volume."""

import os
import shutil
import unittest

from disk_support import Scratch, removed_text

LINKS = 8
CUTS = 3
VOLUMES = [("ext4", ("-O", "^has_journal")), ("ext2", ())]
BIG = 1 << 20  # the source of each failed move, more than the volume has left


def small_text(i):
    return f"the moved file number {i}, whole\n".encode() * 600


class MovesOntoLinksAtACut(unittest.TestCase):
    def cut_once(self, fs, mkfs_options):
        """Runs the scenario, cuts, mounts the cut: the names that are not
        what they may be, with what they are, and what the check printed."""
        w = Scratch(self, 32 << 20, fs, mkfs_options, cuttable=True)
        w.write_straight()
        w.write("src/big", b"the source of the failed move\n" * (BIG // 30))
        for i in range(LINKS):
            os.symlink(f"target{i}", w.path("disk", f"ln{i}"))
            os.symlink(f"other{i}", w.path("disk", f"sl{i}"))
            w.write(f"src/small{i}", small_text(i))
            w.write(f"disk/gone{i}", removed_text(i))
        w.fill_disk(256 << 10)
        seen, cut, printed = w.cut_at_line("moves_onto_links", "moves failed")
        self.assertIn(f"moves failed {LINKS} moved {LINKS} removed {LINKS}", seen, "\n".join(seen))
        w.mount_cut(cut)
        wrong = {}
        for i in range(LINKS):
            for name, target, moved in ((f"ln{i}", f"target{i}", None), (f"sl{i}", f"other{i}", small_text(i))):
                path = w.path("disk", name)
                if os.path.islink(path):
                    if os.readlink(path) != target:
                        wrong[name] = "a link to " + os.readlink(path)
                elif not os.path.lexists(path):
                    wrong[name] = "gone"
                elif not os.path.isfile(path):
                    wrong[name] = "neither a link nor a file"
                elif moved is None or w.read(f"disk/{name}") != moved:
                    wrong[name] = f"a file of {os.path.getsize(path)} bytes"
        return wrong, printed

    def test_a_link_is_a_link_or_the_whole_moved_file(self):
        if not shutil.which("e2fsck"):
            self.skipTest("e2fsck is not installed (scripts/setup.sh installs e2fsprogs)")
        for fs, mkfs_options in VOLUMES:
            for cut in range(CUTS):
                with self.subTest(fs=fs, cut=cut):
                    try:
                        wrong, printed = self.cut_once(fs, mkfs_options)
                    finally:
                        # Each cut's volumes go before the next are made.
                        self.doCleanups()
                    self.assertEqual(wrong, {}, f"e2fsck: {printed}")


if __name__ == "__main__":
    unittest.main()
