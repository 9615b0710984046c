"""A power cut after replacements that the server reported done: three
write_file overwrites and a save_object over files that had text, on an
ext4 and an xfs image, which the test stops as a power cut would
(FS_IOC_SHUTDOWN without flushing the log: what the journal recorded stays,
nothing else) once the volume has committed its journal by itself, then
mounts again.  Every file holds its old text or its new one, never less."""

import errno
import fcntl
import os
import struct
import subprocess
import time
import unittest

from disk_support import TIMEOUT, Scratch

FS_IOC_SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32)
SHUTDOWN_NOLOGFLUSH = 2
NAMES = ("a.txt", "b.txt", "c.txt", "save.o")


def mounted_device(path):
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[4] == path:
                return os.path.realpath(fields[fields.index("-") + 2])
    raise AssertionError(f"{path} is not mounted")


class PowerCut(unittest.TestCase):
    def shutdown(self, w, flags):
        """FS_IOC_SHUTDOWN on the small disk: 0, or the error number."""
        fd = os.open(w.path("disk"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.ioctl(fd, FS_IOC_SHUTDOWN, struct.pack("I", flags))
            return 0
        except OSError as e:
            return e.errno
        finally:
            os.close(fd)

    def journal_commits(self, fs, device):
        """A count that grows at each commit of the volume's journal, or
        None where the volume records its names at once on its own clock
        with no count to read (xfs writes its log every 30 s, well after
        the cut, which then comes as soon as the writes are done)."""
        if fs == "ext4":
            with open(f"/proc/fs/jbd2/{os.path.basename(device)}-8/info") as f:
                return int(f.readline().split()[0])
        return None

    def test_a_power_cut_leaves_old_or_new_text(self):
        for fs in ("ext4", "xfs"):
            with self.subTest(fs=fs):
                w = Scratch(self, 300 << 20, fs)
                # Flags no file system knows: refused by one that can be
                # shut down, unknown to one that cannot.
                err = self.shutdown(w, 0xFFFFFFFF)
                if err != errno.EINVAL:
                    self.skipTest(f"{fs} cannot be shut down here: {os.strerror(err)}")
                old = {name: f"old text of {name}, with more words\n".encode() * 200 for name in NAMES}
                for name, text in old.items():
                    w.write("disk/" + name, text)
                w.sync_disk()
                device = mounted_device(w.path("disk"))
                commits = self.journal_commits(fs, device)
                r, lines = w.run("power_cut")
                self.assertEqual(r.returncode, 0, r.stderr)
                for name in ("a.txt", "b.txt", "c.txt"):
                    self.assertIn(f"write_file {name} 1", lines, r.stderr)
                self.assertIn("save_object 1", lines, r.stderr)
                new = {name: w.read("disk/" + name) for name in NAMES}
                # The journal's own commit, every 5 s on ext4 (the cut
                # before it would leave every old text).
                deadline = time.monotonic() + TIMEOUT
                while commits is not None and self.journal_commits(fs, device) == commits:
                    self.assertLess(time.monotonic(), deadline, "the journal was never committed")
                    time.sleep(0.05)
                self.assertEqual(self.shutdown(w, SHUTDOWN_NOLOGFLUSH), 0)
                subprocess.run(["umount", w.path("disk")], check=True)
                subprocess.run(["mount", "-o", "loop", os.path.join(w.dir, f"{fs}.img"), w.path("disk")],
                               check=True)
                kept = {}
                for name in NAMES:
                    text = w.read("disk/" + name)
                    kept[name] = "old" if text == old[name] else "new" if text == new[name] else f"{len(text)} bytes"
                self.assertEqual([k for k in kept.values() if k not in ("old", "new")], [], kept)


if __name__ == "__main__":
    unittest.main()
