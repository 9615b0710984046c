"""A power cut right after compress_file, uncompress_file and a move from
a tmpfs answered, on ext4 made without a journal, and on an overlay whose
layers lie on such a volume: the input is whole or the output is, once
the check a boot runs (e2fsck -fy) has mended the volume.  There a file's
fsync writes its text, its inode and its name but not the volume's record
of which inodes are taken, and the check drops a name whose inode that
record calls unused: the input may go only once the whole volume is
written out, through the overlay too.

The cut is a copy of the volume's image that shares its blocks, taken on
the xfs volume that holds it, while the server runs on, its efuns
answered; the volume's loop device writes straight to the image, as a
disk does.  The copy is then mounted in the volume's place (the overlay
over it again) and read as the next start would find it.  The moved
file's source is a tmpfs, which a cut would empty but which orders
nothing of the small disk's: it is read as it stands.  A few cuts a row:
one alone may come when the volume happens to be written out.  An overlay
is cut also with an xfs volume mounted after it over the names of its
layers, where the server finds directories that are not the overlay's."""

import gzip
import os
import shutil
import subprocess
import unittest

from disk_support import Scratch, mount_image

# A made file, and the input it is made from (below lib).
MADE = {"cmp.gz": "disk/cmp", "ucmp": "disk/ucmp.gz", "mv.txt": "src/mv.txt"}
ANSWERS = ("compress_file 1", "uncompress_file 1", "rename 0")
CUTS = 3


class CutWithoutJournal(unittest.TestCase):
    def cover(self, w):
        """Mounts an xfs volume over the one that holds the overlay's layers,
        with directories of their names: the overlay keeps its own."""
        covered = os.path.join(w.dir, "covered")
        os.makedirs(covered)
        mount_image(self, "xfs", os.path.join(w.dir, "cover.img"), 300 << 20, (), covered)
        for layer in ("lower", "upper", "work"):
            os.makedirs(os.path.join(covered, layer))
        subprocess.run(["mount", "--move", covered, w.volume], check=True)
        moved = [True]

        def uncover():
            """Moves the xfs volume back, where its cleanup unmounts it."""
            if moved[0]:
                subprocess.run(["mount", "--move", w.volume, covered], check=True)
                moved[0] = False

        self.addCleanup(uncover)
        return uncover

    def cut_once(self, overlay, covered=False):
        """Runs the efuns, cuts, mounts the cut: what is kept of each made
        file ("output", "input", or what is left of neither)."""
        w = Scratch(self, 300 << 20, "ext4", ("-O", "^has_journal"), cuttable=True, overlay=overlay)
        w.write_straight()
        uncover = self.cover(w) if covered else None
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", w.path("src")], check=True)
        self.addCleanup(subprocess.run, ["umount", w.path("src")], check=True)
        inputs = {name: f"text of {name} to be made, with more words\n".encode() * 200 for name in MADE}
        inputs["ucmp"] = gzip.compress(inputs["ucmp"])
        for name, path in MADE.items():
            w.write(path, inputs[name])
        w.sync_disk()
        # The cut, as soon as the last efun answered.
        seen, cut, printed = w.cut_at_line("made_files", "rename")
        for answer in ANSWERS:
            self.assertIn(answer, seen, "\n".join(seen))
        if uncover:
            uncover()
        w.mount_cut(cut)

        def after_cut(path):
            return w.read(path) if os.path.exists(w.path(path)) else None

        kept = {}
        for name, path in MADE.items():
            made, wanted = after_cut("disk/" + name), inputs[name]
            if name == "ucmp":
                wanted = gzip.decompress(wanted)
            elif made and name.endswith(".gz"):
                try:
                    made = gzip.decompress(made)
                except (OSError, EOFError):
                    pass
            if made == wanted:
                kept[name] = "output"
            elif after_cut(path) == inputs[name]:
                kept[name] = "input"
            else:
                kept[name] = "input gone, " + ("no output" if made is None else f"output of {len(made)} bytes")
        return kept, printed

    def test_an_input_goes_only_once_its_output_stays_over_a_cut(self):
        if not shutil.which("e2fsck"):
            self.skipTest("e2fsck is not installed (scripts/setup.sh installs e2fsprogs)")
        for overlay, covered in ((False, False), (True, False), (True, True)):
            for cut in range(CUTS):
                with self.subTest(overlay=overlay, covered=covered, cut=cut):
                    try:
                        kept, printed = self.cut_once(overlay, covered)
                    finally:
                        # Each cut's volumes go before the next are made.
                        self.doCleanups()
                    self.assertEqual({k: v for k, v in kept.items() if v not in ("output", "input")}, {},
                                     f"{kept}\ne2fsck: {printed}")


if __name__ == "__main__":
    unittest.main()
