"""The bundled example world starts, preloads its daemon, waits in the main
loop and ends on SIGTERM through the fatal path, saving its statistics."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from driver_support import free_port, wait_for_main_loop

DRIVER = os.environ.get("DRIVER", "driver")
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TIMEOUT = 60


class ExampleWorld(unittest.TestCase):
    def test_world_starts_and_ends_on_sigterm(self):
        with tempfile.TemporaryDirectory(prefix="example_world.") as scratch:
            world = os.path.join(scratch, "world")
            shutil.copytree(os.path.join(SOURCE_DIR, "examples", "world"), world)
            # The world's own port may be taken on a shared machine.
            config = os.path.join(world, "config.cfg")
            with open(config) as f:
                text = f.read().replace("telnet 4000", f"telnet {free_port()}")
            with open(config, "w") as f:
                f.write(text)
            out_path = os.path.join(scratch, "out.txt")
            with open(out_path, "w") as out:
                proc = subprocess.Popen([DRIVER, "config.cfg"], cwd=world, stdout=out,
                                        stderr=subprocess.STDOUT)
                try:
                    wait_for_main_loop(proc, out_path, TIMEOUT)
                    self.assertIsNone(proc.poll(), "the driver ended before the main loop")
                    proc.send_signal(signal.SIGTERM)
                    proc.wait(timeout=TIMEOUT)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
            with open(out_path) as f:
                output = f.read()
            self.assertNotEqual(proc.returncode, 0)
            at = 0
            for part in ("Loading simul_efun file : /simul_efun\n", "Loading master file: /master\n",
                         "/daemon/clock...\n", "the world clock is running\n",
                         "Initializations complete.\n",
                         "******** FATAL ERROR: SIGTERM: Process terminated\n"):
                found = output.find(part, at)
                self.assertNotEqual(found, -1, f"{part!r} missing after offset {at} in:\n{output}")
                at = found + len(part)
            self.assertNotIn("failed", output.split("Loading master file")[1])
            # The fatal path saves the statistics: the world's own domain is there.
            with open(os.path.join(world, "mudlib", "log", "domain_stats")) as f:
                self.assertIn("World 0 0", f.read().splitlines())


if __name__ == "__main__":
    unittest.main(verbosity=2)
