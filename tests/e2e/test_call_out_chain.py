"""A builder's chain of zero-delay call-outs, each step 150 ms of work, keeps
its game tick until the nesting limit ends it, and the main loop still
serves meanwhile: a player who connects during the chain is answered while
it runs, that player's own zero-delay call-outs join the chain's tick but
count as if made after it (the chain ends at the step it ends at alone, and
the player may make as many as the level allows), and SIGTERM stops the
server in the middle of a chain."""

import re
import signal
import time
import unittest

from driver_support import BASE_MASTER, OrderedOutput, Player, ScratchDriver, base_config, free_port

TIMEOUT = 60
# The stop's own bound is about half a minute, given room here for a loaded
# machine; that it came in the middle of a chain shows in the chain's steps.
STOP_BOUND = 45
NEST_LEVEL = 40

CONFIG = base_config("Chain Test") + """\
mudlib error handler : 0
gametick msec : 100
heartbeat interval msec : 100
call_out(0) nest level : {nest}
external_port_1 : ascii {port}
"""

STEP = re.compile(r"^step (\d+) beats (\d+)$", re.M)
FIRST_STEP = "\nstep 1 "
NESTING = f"Nesting call_out(0) level limit exceeded: {NEST_LEVEL}."
# The chain's own error (a player's refused call-out is reported from /user).
CHAIN_END = f"{NESTING} \nprogram: /chain.c, object: /chain,"


def answer(player, pattern, nth=1):
    """The match of pattern in the nth whole line of player's input that it
    matches, waiting for more lines until there is one."""
    regex = re.compile(pattern, re.M)
    lines = player.text.count("\n")
    while True:
        whole = player.text[:player.text.rfind("\n") + 1]
        found = list(regex.finditer(whole))
        if len(found) >= nth:
            return found[nth - 1]
        lines += 1
        player.wait_for("\n", lines)


class CallOutChain(OrderedOutput, unittest.TestCase):
    def test_the_loop_serves_players_and_the_stop_while_a_chain_holds_its_tick(self):
        port = free_port()
        driver = ScratchDriver("chain_lib", CONFIG.format(nest=NEST_LEVEL, port=port), extra_files=[
            ("master.c", BASE_MASTER + 'object connect(int port) { return new("/user"); }\n'),
            ("simul_efun.c", "")])
        self.addCleanup(driver.stop)
        self.assertTrue(driver.started(), driver.output())
        builder = Player(port, timeout=TIMEOUT)
        self.addCleanup(builder.close)
        builder.wait_for("ready")
        builder.send("chain")
        builder.wait_for("started")
        self.assertIn(FIRST_STEP, driver.wait_for(FIRST_STEP))

        # Connected, welcomed and answered while the chain goes on, each ping
        # after the last was answered.  The first asks for one zero-delay
        # call-out more than the level: as after the tick, the level's worth
        # is made whatever the chain has counted.
        other = Player(port, timeout=TIMEOUT)
        self.addCleanup(other.close)
        other.wait_for("ready")
        asked = [NEST_LEVEL + 1, 1, 1, 1]
        pongs = []
        for n in asked:
            other.send(f"ping {n}")
            pong = answer(other, r"^pong step (\d+) beats (\d+) made (\d+)$", len(pongs) + 1)
            pongs.append(tuple(int(g) for g in pong.groups()))
        out = driver.wait_for(CHAIN_END)
        steps = [(int(s), int(b)) for s, b in STEP.findall(out)]
        last, beats = steps[-1]
        self.assertEqual([s for s, _ in steps], list(range(1, last + 1)), out)
        self.assertEqual([made for _, _, made in pongs], [NEST_LEVEL, 1, 1, 1], out)
        # The chain's start and its steps but the last were counted, none of
        # the player's call-outs.
        self.assertEqual(last, NEST_LEVEL, out)
        self.assertLess(pongs[-1][0], last, out)
        # The whole chain, the pings and their call-outs by game tick ran in
        # one tick: no heart beat between them.  A call-out ran after the
        # step the chain had queued before it.
        self.assertEqual({b for _, b in steps}, {beats}, out)
        self.assertEqual({b for _, b, _ in pongs}, {beats}, out)
        self.assert_in_order(out, [f"marked by call_out after step {pongs[0][0] + 1} beats {beats}\n",
                                   f"step {last} beats", CHAIN_END])

        # The next chain runs in a later tick; the stop comes in its middle.
        builder.send("chain")
        builder.wait_for("started", 2)
        out = driver.wait_for(FIRST_STEP, 2)
        second = out[out.rfind(FIRST_STEP):]
        self.assertGreater(int(STEP.search(second)[2]), beats, out)
        started = time.monotonic()
        driver.proc.send_signal(signal.SIGTERM)
        self.assertEqual(driver.proc.wait(timeout=TIMEOUT), 0, driver.output())
        self.assertLess(time.monotonic() - started, STOP_BOUND, driver.output())
        out = driver.output()
        second = out[out.rfind(FIRST_STEP):]
        self.assert_in_order(second, ["SIGTERM: Process terminated\n", "closed external ports\n"])
        before_stop = second[:second.find("SIGTERM")]
        self.assertLess(len(STEP.findall(before_stop)), NEST_LEVEL // 2, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
