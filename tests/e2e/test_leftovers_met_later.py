"""A running driver that has looked at a directory already (a save there,
and a listing) meets names other server processes left there when killed
after that look: tarnwick killed inside a take-back with the entry moved
aside, and as mkdir names its directory.  Its listing (get_dir,
async_getdir), its rm and its rmdir clear each one then and there, as a
fresh run's first listing does: the empty directory goes, the moved entry
is back at its name, and the driver removes all it lists and then the
directory itself."""

import os
import subprocess
import unittest

from disk_support import TIMEOUT, Scratch, die_with_test
from shell_support import TARNWICK

SHAPED = r"\.tmp\.\d+\.[-_A-Za-z0-9]{12}"

# The tarnwick runs killed, in this order (a write's first look at the
# directory would clear what the others left): the snippet, strace's
# options, and the shape of the name each leaves in /disk/d.
KILLED = [
    # (the new file's write-out fails, and its take-back is killed once it
    # has moved the file aside)
    ('write_file("/disk/d/r", "the server\'s text\\n", 1);',
     ["-e", "trace=fsync,unlinkat", "-e", "inject=fsync:error=EIO", "-e", "inject=unlinkat:signal=SIGKILL:when=1"],
     "r"),
    ('mkdir("/disk/d/md");', ["-e", "trace=renameat2", "-e", "inject=renameat2:signal=SIGKILL:when=1"], "md"),
]


class LeftoversMetLater(unittest.TestCase):
    def test_a_running_driver_clears_what_is_left_after_its_look(self):
        # The driver's own rmdir and rm of the names first (the entry moved
        # aside goes back to its name, which rm does not remove), then its
        # listing; or async_getdir's listing alone.
        for listing in ("get_dir", "async"):
            with self.subTest(listing=listing):
                self.leftovers_met_later(listing)

    def leftovers_met_later(self, listing):
        w = Scratch(self, 64 << 20, "ext4", ("-O", "^has_journal"))
        open(os.path.join(w.dir, "log", "debug.log"), "w").close()
        os.mkdir(w.path("disk", "d"))
        w.write("disk/d/w", b"a file\n")
        driver = w.start("leftovers_met_later")
        self.addCleanup(lambda: driver.poll() is None and (driver.kill(), driver.wait()))
        said = []
        for line in driver.stdout:
            said.append(line.rstrip("\n"))
            if said[-1] == "looked":
                break
        self.assertIn("saved 1 listed 2", said, "\n".join(said))
        left = {}
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        for snippet, options, made_for in KILLED:
            before = set(w.listing("disk/d"))
            script = os.path.join(w.dir, "killed.lpc")
            with open(script, "w") as f:
                f.write(snippet + "\n")
            r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", *options, TARNWICK, "test.cfg", script],
                               cwd=w.dir, capture_output=True, text=True, timeout=TIMEOUT, preexec_fn=die_with_test,
                               env=env)
            if r.returncode != 0 and "ptrace" in r.stderr:
                self.skipTest("strace cannot trace here: " + r.stderr.strip())
            new = sorted(set(w.listing("disk/d")) - before)
            self.assertEqual(len(new), 1, f"{snippet}: {new}\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
            self.assertRegex(new[0], "^" + made_for + SHAPED + "$")
            left[made_for] = new[0]
        told = ["async"] if listing == "async" else [left["md"] + "/", left["r"]]
        with open(w.path("disk", "go.part"), "w") as f:
            f.write("\n".join(told))
        os.rename(w.path("disk", "go.part"), w.path("disk", "go"))
        out, _ = driver.communicate(timeout=TIMEOUT)
        lines = out.splitlines()
        if listing != "async":
            self.assertIn(f"rmdir {left['md']}/ 1", lines, out)
            self.assertIn(f"rm {left['r']} 0", lines, out)
        self.assertIn("listing kept.o,r,w", lines, out)
        for name in ("kept.o", "r", "w"):
            self.assertIn(f"rm {name} 1", lines, out)
        self.assertIn("rmdir /disk/d 1", lines, out)
        self.assertEqual(w.listing(), ["go"])


if __name__ == "__main__":
    unittest.main()
