"""Files and directories made at free names on a volume without a journal (ext4
made without one, and ext2, and an overlay over the first), at a power cut
right after a storm of saves over their own files, first saves, write_files
(a whole text and an append), mkdirs and removals in the same directory:
once the check a boot runs (e2fsck -fy) has mended the volume, no new name
holds another file's text. A save over its own file frees the old file's
inode; a file made next may take that number, and a removal's write-out of
the directory puts the new name on the disk: the inode on the disk must by
then be the new file's, or the check finds the old save's text under the new
name.

The cut is a copy of the volume's image that shares its blocks, taken as
soon as the storm's last line is said (disk_support.py).  A few cuts on
each volume: one alone may come when the volume happens to be written
out."""

import os
import shutil
import unittest

from disk_support import Scratch, old_save, removed_text, save_kept

OWN = 30  # objects saving over their own saves
ROUNDS, NEW_PER_ROUND, DIRS_PER_ROUND, REMOVED_PER_ROUND = 3, 20, 3, 10
CUTS = 3
# File system, mkfs options, and whether the files are made through an
# overlay whose layers lie on the volume.
VOLUMES = [("ext4", ("-O", "^has_journal"), False), ("ext2", (), False), ("ext4", ("-O", "^has_journal"), True)]


def new_file_text(name):
    return f"text of the new file {name}, with some more words to make it longer\n".encode() * 40


def own_or_less(text, own):
    """What a new file may hold after a cut: nothing (gone or empty), or its
    own text, whole or in part, with zeros where the text was not yet
    written."""
    return text is None or (len(text) <= len(own) and all(b in (0, o) for b, o in zip(text, own)))


class NewNamesAtACut(unittest.TestCase):
    def cut_once(self, fs, mkfs_options, overlay):
        """Runs the storm, cuts, mounts the cut: the names that hold what
        they may not, with what they hold, and what the check printed."""
        w = Scratch(self, 300 << 20, fs, mkfs_options, cuttable=True, overlay=overlay)
        w.write_straight()
        for i in range(OWN):
            w.write(f"disk/own{i}.o", old_save(i))
        for i in range(ROUNDS * REMOVED_PER_ROUND):
            w.write(f"disk/gone{i}", removed_text(i))
        w.sync_disk()
        seen, cut, printed = w.cut_at_line("new_names", "new names")
        made = ROUNDS * (3 * NEW_PER_ROUND + DIRS_PER_ROUND)
        self.assertIn(f"new names saved {ROUNDS * OWN} made {made} removed {ROUNDS * REMOVED_PER_ROUND}", seen,
                      "\n".join(seen))
        w.mount_cut(cut)

        def after_cut(name):
            path = w.path("disk", name)
            return w.read("disk/" + name) if os.path.isfile(path) else None

        wrong = {}
        for i in range(OWN):
            kept = save_kept(after_cut(f"own{i}.o"), old_save(i), f"/disk/own{i}")
            if kept not in ("old", "new"):
                wrong[f"own{i}.o"] = kept
        for i in range(ROUNDS * REMOVED_PER_ROUND):
            text = after_cut(f"gone{i}")
            if text not in (None, removed_text(i)):
                wrong[f"gone{i}"] = save_kept(text, removed_text(i), "")
        for r in range(1, ROUNDS + 1):
            for i in range(NEW_PER_ROUND):
                name = f"new{r}_{i}"
                text = after_cut(name + ".o")
                kept = save_kept(text, None, "/disk/" + name)
                if kept not in ("gone", "new") and text.count(0) != len(text):
                    wrong[name + ".o"] = kept
                for suffix in (".w", ".a"):
                    text = after_cut(name + suffix)
                    if not own_or_less(text, new_file_text(f"/disk/{name}{suffix}")):
                        wrong[name + suffix] = save_kept(text, None, "")
            for i in range(DIRS_PER_ROUND):
                path = w.path("disk", f"dir{r}_{i}")
                if os.path.lexists(path) and not os.path.isdir(path):
                    wrong[f"dir{r}_{i}"] = save_kept(after_cut(f"dir{r}_{i}"), None, "")
        return wrong, printed

    def test_no_new_name_holds_another_files_text(self):
        if not shutil.which("e2fsck"):
            self.skipTest("e2fsck is not installed (scripts/setup.sh installs e2fsprogs)")
        for fs, mkfs_options, overlay in VOLUMES:
            for cut in range(CUTS):
                with self.subTest(fs=fs, overlay=overlay, cut=cut):
                    try:
                        wrong, printed = self.cut_once(fs, mkfs_options, overlay)
                    finally:
                        # Each cut's volumes go before the next are made.
                        self.doCleanups()
                    self.assertEqual(wrong, {}, f"e2fsck: {printed}")


if __name__ == "__main__":
    unittest.main()
