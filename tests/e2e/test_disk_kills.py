"""Kills during a large overwrite and a large save leave the old or the new
text, and on file systems without unnamed temporaries at most one temporary
beside it."""

import signal
import subprocess
import time
import unittest

from disk_support import DRIVER, TIMEOUT, VOLUMES, Scratch, die_with_test, text_of


class KilledOverwrite(unittest.TestCase):
    """Kills during a large overwrite and a large save, one after the other
    on one volume: each leaves the old or the new text, and nothing beside
    it where the file system makes unnamed temporary files; elsewhere at
    most one temporary per file, the next write removing the last kill's."""
    CASES = VOLUMES
    # The line after which the kill comes, and how long after it.
    KILLS = [("writing", 0), ("writing", 0.002), ("writing", 0.005), ("saving", 0), ("saving", 0.005),
             ("writing", 0), ("saving", 0.01)]

    def run_big(self, w, kill=None):
        p = subprocess.Popen([DRIVER, "test.cfg", "-fbig"], cwd=w.dir, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, preexec_fn=die_with_test)
        try:
            if kill:
                for line in p.stdout:
                    if line.strip() == kill[0]:
                        break
                time.sleep(kill[1])
                p.send_signal(signal.SIGKILL)
            out, err = p.communicate(timeout=TIMEOUT)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        return out, err

    def test_a_kill_leaves_the_old_or_the_new_text(self):
        old = text_of("old", 40 << 20)
        new = b"a new line of the big text, the same each time\n" * (1 << 20)
        old_save = b"#/saver.c\nentries ([])\n"
        for fs, size, unnamed in self.CASES:
            with self.subTest(fs=fs):
                w = Scratch(self, size, fs)
                w.write("disk/big.txt", old)
                w.write("disk/big.o", old_save)
                out, err = self.run_big(w)
                self.assertIn("write_file 1", out.splitlines(), out + err)
                self.assertIn("save_object 1", out.splitlines(), out + err)
                self.assertTrue(w.read("disk/big.txt") == new)
                new_save = w.read("disk/big.o")
                self.assertEqual(w.listing(), ["big.o", "big.txt"])
                for kill in self.KILLS:
                    w.write("disk/big.txt", old)
                    w.write("disk/big.o", old_save)
                    self.run_big(w, kill)
                    text, save = w.read("disk/big.txt"), w.read("disk/big.o")
                    self.assertTrue(text in (old, new), f"after {kill}: {len(text)} bytes")
                    self.assertTrue(save in (old_save, new_save), f"after {kill}: {len(save)} bytes")
                    left = [n for n in w.listing() if n not in ("big.o", "big.txt")]
                    if unnamed:
                        self.assertEqual(left, [], kill)
                    else:
                        for name in ("big.txt", "big.o"):
                            mine = [n for n in left if n.startswith(name + ".tmp.")]
                            self.assertLessEqual(len(mine), 1, (kill, left))
                        self.assertEqual(len(left), len([n for n in left if ".tmp." in n]), left)


if __name__ == "__main__":
    unittest.main(verbosity=2)
