"""A builder's chain of zero-delay call-outs, each step 150 ms of work, keeps
its game tick until the nesting limit ends it, and the main loop still
serves meanwhile: a player who connects during the chain is answered while
it runs, that player's own zero-delay call-outs are handled as if made after
the tick (they run in the next tick, and the chain ends at the step it ends
at alone, while the player may make as many as the level allows), and
SIGTERM stops the server in the middle of a chain.  A chain whose steps come
back through what the loop serves between them (a wall-clock call-out, a
datagram, a command) or through a name lookup that resolve() answers at once
runs one step a tick, and the heart beats go on.  The chain's pending step,
due in the tick it holds, has no time left when a player asks of it
meanwhile."""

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
REARM_LEVEL = 20
REARM_STEPS = 6

CONFIG = base_config("Chain Test") + """\
mudlib error handler : 0
gametick msec : {tick}
heartbeat interval msec : 100
call_out(0) nest level : {nest}
external_port_1 : ascii {port}
"""

STEP = re.compile(r"^step (\d+) beats (\d+)$", re.M)
FIRST_STEP = "\nstep 1 "
NESTING = f"Nesting call_out(0) level limit exceeded: {NEST_LEVEL}."
# The chain's own error (a player's refused call-out is reported from /user).
CHAIN_END = f"{NESTING} \nprogram: /chain.c, object: /chain,"
MARKED = "marked by call_out"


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
    def start(self, level, tick=100):
        """A driver at nest level `level` and game ticks of `tick` ms with a
        player connected to it: the driver, the player and its port."""
        port = free_port()
        driver = ScratchDriver("chain_lib", CONFIG.format(nest=level, tick=tick, port=port), extra_files=[
            ("master.c", BASE_MASTER + 'object connect(int port) { return new("/user"); }\n'
                         "int valid_socket(object who, string what, mixed *info) { return 1; }\n"),
            ("simul_efun.c", "")])
        self.addCleanup(driver.stop)
        self.assertTrue(driver.started(), driver.output())
        builder = Player(port, timeout=TIMEOUT)
        self.addCleanup(builder.close)
        builder.wait_for("ready")
        return driver, builder, port

    def test_the_loop_serves_players_and_the_stop_while_a_chain_holds_its_tick(self):
        driver, builder, port = self.start(NEST_LEVEL)
        builder.send("chain")
        builder.wait_for("started")
        self.assertIn(FIRST_STEP, driver.wait_for(FIRST_STEP))

        # Connected, welcomed and answered while the chain goes on, each ping
        # after the last was answered.  The first asks for one zero-delay
        # call-out more than the level: as after the tick, the level's worth
        # is made whatever the chain has counted, and the next ones share
        # that count.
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
        self.assertEqual([made for _, _, made in pongs], [NEST_LEVEL, 0, 0, 0], out)
        # The chain's start and its steps but the last were counted, none of
        # the player's call-outs.
        self.assertEqual(last, NEST_LEVEL, out)
        self.assertLess(pongs[-1][0], last, out)
        # The whole chain and the pings ran in one tick: no heart beat
        # between them.  The player's call-outs by game tick ran in the next
        # tick, after its heart beat.
        self.assertEqual({b for _, b in steps}, {beats}, out)
        self.assertEqual({b for _, b, _ in pongs}, {beats}, out)
        out = driver.wait_for(MARKED, NEST_LEVEL // 2)
        self.assertEqual(out.count(MARKED), NEST_LEVEL // 2, out)
        self.assertNotIn(MARKED, out[:out.find(CHAIN_END)], out)
        self.assertEqual(set(re.findall(MARKED + r" after step (\d+) beats (\d+)\n", out)),
                         {(str(last), str(beats + 1))}, out)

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

    def test_the_pending_step_of_a_paused_tick_is_due_now(self):
        # At the default tick of a second, the chain's step that its tick
        # made with delay 0 is due in that tick: asked in a pause of it, it
        # has 0 seconds left, and one of 2 s made in the pause has 2.
        driver, builder, _ = self.start(1000, tick=1000)
        builder.send("chain")
        builder.wait_for("started")
        out = driver.wait_for(FIRST_STEP)
        beats = STEP.search(out[out.find(FIRST_STEP):])[2]
        builder.send("probe")
        probe = answer(builder, r"^probe step (\d+) beats (\d+): (.*)$")
        self.assertEqual(probe[3], "find 0 info 0 later 2 remove 0", driver.output())
        # Asked in the chain's tick, after its first step.
        self.assertGreaterEqual(int(probe[1]), 1)
        self.assertEqual(probe[2], beats, driver.output())

    def test_a_chain_handed_back_through_the_loop_runs_a_step_a_tick(self):
        # At level 20, which the chain never meets: like a chain of one-tick
        # call-outs it goes on, a step a tick, while every tick ends.
        driver, builder, _ = self.start(REARM_LEVEL)
        # /chain's heart beat counts the ticks from here on.
        builder.send("ping 0")
        builder.wait_for("pong")
        routes = ("wall clock", "datagram", "command", "resolve 127.0.0.1", "resolve localhost")
        for n, route in enumerate(routes, 1):
            with self.subTest(route=route):
                builder.send(f"rearm {route}")
                line = f"{route} step {REARM_STEPS} beats"
                if route == "command":
                    for step in range(1, REARM_STEPS + 1):
                        builder.wait_for("again\n", step)
                        builder.send("again")
                out = driver.wait_for(line)
                builder.send("halt")
                builder.wait_for("halted", n)
                steps = [(int(s), int(b)) for s, b in
                         re.findall(rf"^{route} step (\d+) beats (\d+)$", out, re.M)]
                self.assertEqual([s for s, _ in steps][:REARM_STEPS], list(range(1, REARM_STEPS + 1)),
                                 out)
                # Each step ran in a tick of its own, after that tick's heart
                # beat.
                beats = [b for _, b in steps]
                self.assertEqual(beats, sorted(set(beats)), out)
                self.assertNotIn("Nesting call_out(0) level limit exceeded", out)
                self.assertNotIn(f"{route} resolved as", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
