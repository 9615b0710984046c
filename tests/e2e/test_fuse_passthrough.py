"""The tests' FUSE pass-through answers what the kernel asks of it: a file
created for reading and writing reads back its text through the server once
the kernel no longer holds it in its cache, as it does for any page that a
write left partly known, or that memory pressure took."""

import os
import shutil
import tempfile
import unittest

import fuse_passthrough
from disk_support import own_mounts


class CreatedFile(unittest.TestCase):
    def test_reads_back_past_the_cache(self):
        own_mounts()
        # Named as the disk tests name theirs, so a killed run's is removed too.
        top = tempfile.mkdtemp(prefix=f"full_disk.{os.getpid()}.")
        self.addCleanup(shutil.rmtree, top, ignore_errors=True)
        backing, mnt = os.path.join(top, "backing"), os.path.join(top, "mnt")
        os.makedirs(backing)
        os.makedirs(mnt)
        fuse_passthrough.mount(self, backing, mnt)
        text = bytes(range(256)) * 4096  # 1 MB
        # As the server's temporaries are made: no permission bits at all.
        fd = os.open(os.path.join(mnt, "t"), os.O_RDWR | os.O_CREAT | os.O_EXCL, 0)
        try:
            os.write(fd, text)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            got = b""
            while len(got) < len(text):
                piece = os.pread(fd, len(text) - len(got), len(got))
                self.assertTrue(piece, f"the file ends after {len(got)} bytes")
                got += piece
            self.assertTrue(got == text, "the text read back differs")
        finally:
            os.close(fd)


if __name__ == "__main__":
    unittest.main(verbosity=2)
