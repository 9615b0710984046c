"""A power cut right after compress_file, uncompress_file and a move from
another volume answered, on ext4 made without a journal: the input is
whole or the output is, once the check a boot runs (e2fsck -fy) has
mended the volume.  There a file's fsync writes its text, its inode and
its name but not the volume's record of which inodes are taken, and the
check drops a name whose inode that record calls unused: the input may go
only once the whole volume is written out.

The cut is a copy of the volume's image that shares its blocks, taken on
the xfs volume that holds it, while the server runs on, its efuns
answered; the volume's loop device writes straight to the image, as a
disk does.  The moved file's source volume orders nothing of the small
disk's, so it is taken as it stands when the efuns answered: a cut may
leave that volume all written out."""

import gzip
import os
import shutil
import subprocess
import unittest

from disk_support import TIMEOUT, Scratch

# A made file, and the input it is made from (below lib).
MADE = {"cmp.gz": "disk/cmp", "ucmp": "disk/ucmp.gz", "mv.txt": "src/mv.txt"}
ANSWERS = ("compress_file 1", "uncompress_file 1", "rename 0")


def debugfs(image, request):
    r = subprocess.run(["debugfs", "-R", request, image], capture_output=True, timeout=TIMEOUT)
    if r.returncode != 0:
        raise AssertionError(f"debugfs {request}: {r.stderr.decode(errors='replace')}")
    return r.stdout


class CutWithoutJournal(unittest.TestCase):
    def test_an_input_goes_only_once_its_output_stays_over_a_cut(self):
        for tool in ("debugfs", "e2fsck"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is not installed (scripts/setup.sh installs e2fsprogs)")
        w = Scratch(self, 300 << 20, "ext4", ("-O", "^has_journal"), cuttable=True)
        w.write_straight()
        inputs = {name: f"text of {name} to be made, with more words\n".encode() * 200 for name in MADE}
        inputs["ucmp"] = gzip.compress(inputs["ucmp"])
        for name, path in MADE.items():
            w.write(path, inputs[name])
        w.sync_disk()
        # The cut, as soon as the last efun answered.
        seen, cut, printed = w.cut_at_line("made_files", "rename")
        for answer in ANSWERS:
            self.assertIn(answer, seen, "\n".join(seen))
        # "/inode/mode/uid/gid/name/size/" a line.
        names = {line.split(b"/")[5].decode() for line in debugfs(cut, "ls -p /").splitlines()
                 if line.count(b"/") > 5}

        def after_cut(path):
            """The text at path below lib after the cut, or None."""
            if not path.startswith("disk/"):
                return w.read(path) if os.path.exists(w.path(path)) else None
            name = path[len("disk/"):]
            return debugfs(cut, f"cat /{name}") if name in names else None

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
        self.assertEqual({k: v for k, v in kept.items() if v not in ("output", "input")}, {},
                         f"{kept}\ne2fsck: {printed}")


if __name__ == "__main__":
    unittest.main()
