"""Symbolic links put back after a failed move from another volume, on a
volume without a journal (ext4 made without one, and ext2), at a power cut
right after rounds of a save over its own file, the move onto the link
(which fails for want of room) and a removal in the same directory: once
the check a boot runs (e2fsck -fy) has mended the volume, each link is a
link to its target or gone.  The save frees its old file's inode and the
failed copy its temporary's; the link put back may take either number, and
the removal's write-out of the directory puts its name on the disk: the
inode on the disk must by then be the link's, or the check finds the old
save's text, or the source's, under the link's name.

The cut is a copy of the volume's image that shares its blocks, taken as
soon as the scenario's last line is said (disk_support.py); eight links a
cut, a few cuts on each volume."""

import os
import shutil
import unittest

from disk_support import Scratch, removed_text

LINKS = 8
CUTS = 3
VOLUMES = [("ext4", ("-O", "^has_journal")), ("ext2", ())]
BIG = 1 << 20  # the source of each move, more than the volume has left


class PutBackLinksAtACut(unittest.TestCase):
    def cut_once(self, fs, mkfs_options):
        """Runs the scenario, cuts, mounts the cut: the links that are not
        what they may be, with what they are, and what the check printed."""
        w = Scratch(self, 32 << 20, fs, mkfs_options, cuttable=True)
        w.write_straight()
        w.write("src/big", b"the source of the failed move\n" * (BIG // 30))
        for i in range(LINKS):
            os.symlink(f"target{i}", w.path("disk", f"ln{i}"))
            w.write(f"disk/gone{i}", removed_text(i))
        w.fill_disk(256 << 10)
        seen, cut, printed = w.cut_at_line("put_back_links", "put back")
        self.assertIn(f"put back failed {LINKS} removed {LINKS}", seen, "\n".join(seen))
        w.mount_cut(cut)
        wrong = {}
        for i in range(LINKS):
            path = w.path("disk", f"ln{i}")
            if os.path.islink(path):
                if os.readlink(path) != f"target{i}":
                    wrong[f"ln{i}"] = "a link to " + os.readlink(path)
            elif os.path.lexists(path):
                wrong[f"ln{i}"] = (f"a file of {os.path.getsize(path)} bytes" if os.path.isfile(path)
                                   else "neither a link nor a file")
        return wrong, printed

    def test_a_link_put_back_is_a_link_or_gone(self):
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
