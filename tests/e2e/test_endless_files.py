"""Reads of regular files that never end on their own: a name linked to
/proc/self/pagemap shows size 0 yet reads on for hundreds of gigabytes, a
file can grow to a terabyte (here a sparse one, which costs no disk), and a
compressed save of a megabyte can inflate to gigabytes.  Every read takes no
more than the size the file had when opened, or stops at the evaluation
limit with its error; the driver goes on serving its player."""

import gzip
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver_support import Player, ScratchDriver, base_config, free_port  # noqa: E402

TERABYTE = 1 << 40
EVAL_LIMIT_USEC = 1000000
TOO_LONG = 'error "*Too long evaluation. Execution aborted.|"'


def make_files(data):
    for name in ("pagemap.c", "pagemap.h", "pagemap.o", "macro.h"):
        os.symlink("/proc/self/pagemap", os.path.join(data, name))
    with open(os.path.join(data, "sparse"), "wb") as f:
        f.truncate(TERABYTE)
    for name in ("sparse.c", "sparse.h"):
        os.symlink("sparse", os.path.join(data, name))
    # 128 gzip members of 16 MiB of newlines each: 2 GiB of text, past the
    # gigabyte a save may hold, in about two megabytes.
    member = gzip.compress(b"\n" * (16 << 20), compresslevel=9)
    with open(os.path.join(data, "bomb.o.gz"), "wb") as f:
        for _ in range(128):
            f.write(member)


# (row, what it answers)
ROWS = [
    ("file_length pagemap", "result 0"),
    ("file_length sparse", TOO_LONG),
    ("load_object pagemap", "result /data/pagemap"),
    ("load_object sparse", 'error "*Error in loading object \'/data/sparse\'|"'),
    ("include pagemap", "result /data/include_pagemap"),
    ("include sparse", 'error "*Error in loading object \'/data/include_sparse\'|"'),
    ("macro note", 'error "*Error in loading object \'/data/macro_note\'|"'),
    ("restore_object pagemap", "result 0"),
    ("load traced", "result /data/traced"),
    ("trace traced", TOO_LONG),
    ("restore_object bomb", TOO_LONG),
    # Reads that were bounded already stay so.
    ("read_file pagemap", 'result ""'),
    ("read_file sparse", "result 0"),
    ("read_bytes sparse", 'result ""'),
    ("async_read pagemap", 'result ""'),
]


class EndlessFiles(unittest.TestCase):
    def test_every_read_ends_and_the_player_is_still_served(self):
        port = free_port()
        driver = ScratchDriver("endless_lib", base_config("Endless Files") +
                               f"external_port_1 : ascii {port}\n"
                               f"maximum evaluation cost : {EVAL_LIMIT_USEC}\n")
        self.addCleanup(driver.stop)
        self.assertTrue(driver.started(), driver.output())
        make_files(os.path.join(driver.lib, "data"))
        player = Player(port)
        self.addCleanup(player.close)
        player.wait_for("ready\n")
        data = os.path.join(driver.lib, "data")
        with open(os.path.join(data, "traced.c"), "w") as f:
            f.write("int run() {\n  return 1;\n}\n")
        for row, answer in ROWS:
            if row == "trace traced":
                # The compiled program's file now reads on for a terabyte.
                os.unlink(os.path.join(data, "traced.c"))
                os.symlink("sparse", os.path.join(data, "traced.c"))
            player.send("row " + row)
            out = player.wait_for("\n" + row + " ")
            line = out[out.rindex("\n" + row + " ") + 1:].split("\n", 1)[0]
            self.assertEqual(line, f"{row} {answer}", driver.output())
        player.send("ping")
        player.wait_for("pong\n")
        self.assertIn("Cannot read #include file", driver.output())
        self.assertIn("expanded from macro 'BAD'", driver.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
