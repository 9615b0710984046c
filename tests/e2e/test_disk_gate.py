"""A player whom the master refuses the owner's files reaches none of their
text through the names a replacement's temporary takes beside them."""

import unittest

from disk_support import Scratch


class Gate(unittest.TestCase):
    """A master refuses the player /disk/secret and /disk/save.o and allows
    every other name.  While the owner saves a hundred times and then
    replaces the secret on a worker, the player writes, appends and renames
    its own file onto the names a temporary beside them could have, and
    reads, writes, moves away and removes every name it sees: it reads no
    text of the owner's, the owner's text stands and the owner hears of
    success.  Where temporaries have names the player can list (FUSE), its
    removing one may make the owner's write fail instead, reported and with
    the old text; the player's text never stands in either file."""
    OWNER = b"the owner's text, a line the same each time\n"

    def test_the_player_never_reaches_the_owners_text(self):
        owner = self.OWNER
        while len(owner) < 32 << 20:
            owner += owner
        for fs, named in (("tmpfs", False), ("fuse", True)):
            with self.subTest(fs=fs):
                w = Scratch(self, "256m", fs)
                w.write("disk/secret", b"the old secret\n")
                r, lines = w.run("gate")
                self.assertEqual(r.returncode, 0, r.stderr)
                for want in ("saves bad 0", "read by the player 0", "attacked 1", "done"):
                    self.assertIn(want, lines)
                secret = w.read("disk/secret")
                if "async_write 0" in lines:
                    self.assertTrue(secret == owner, f"{len(secret)} bytes")
                else:
                    self.assertTrue(named, [l for l in lines if l.startswith("async_write")])
                    self.assertIn("async_write -1", lines)
                    self.assertEqual(secret, b"the old secret\n")
                self.assertTrue(w.read("disk/save.o").startswith(b"#/saver.c\n"))
                # The player's own files, and nothing of the owner's beside.
                for name in w.listing():
                    if name not in ("secret", "save.o"):
                        self.assertTrue(w.read(f"disk/{name}").startswith(b"EVIL"), name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
