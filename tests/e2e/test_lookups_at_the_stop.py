"""Name lookups still waiting for their callback when the driver stops are
freed by the stop: one answered inside resolve() whose callback waits for
the next tick, and one the resolver may still be asking about.  The game
tick is long, so the stop comes before the callbacks' tick; the sanitizer
build exits 0, as it does only without a leak, after SIGTERM and after the
shutdown efun."""

import signal
import unittest

from driver_support import BASE_MASTER, OrderedOutput, Player, ScratchDriver, base_config, free_port

TIMEOUT = 60

CONFIG = base_config("Lookup Test") + """\
gametick msec : 600000
external_port_1 : ascii {port}
"""


class LookupsAtTheStop(OrderedOutput, unittest.TestCase):
    def test_pending_lookups_are_freed_by_the_stop(self):
        for how in ("SIGTERM", "shutdown"):
            with self.subTest(how=how):
                port = free_port()
                driver = ScratchDriver("lookup_lib", CONFIG.format(port=port), extra_files=[
                    ("master.c", BASE_MASTER + 'object connect(int port) { return new("/user"); }\n'),
                    ("simul_efun.c", "")])
                self.addCleanup(driver.stop)
                self.assertTrue(driver.started(), driver.output())
                player = Player(port, timeout=TIMEOUT)
                self.addCleanup(player.close)
                player.wait_for("ready")
                if how == "SIGTERM":
                    player.send("resolve")
                    player.wait_for("asked")
                    driver.proc.send_signal(signal.SIGTERM)
                else:
                    player.send("resolve and stop")
                self.assertEqual(driver.proc.wait(timeout=TIMEOUT), 0, driver.output())
                out = driver.output()
                self.assert_in_order(out, ["closed external ports\n", "leftover events cleared.\n"])
                self.assertNotIn("answered", out)
                self.assertNotIn("Sanitizer", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
