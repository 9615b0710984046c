"""Every evaluation ends at its limit, also where native code runs LPC after
that limit has passed: the deferred calls of a command, a snooper's copy of
a message, the shutdown's shout to livings, the master's error handler for
the limit's own error, a native callback through the foreign-function
package.  Such LPC shares one grace of a limit's length; what comes after is
stopped at once.  Meanwhile every player is answered, and SIGTERM stops the
driver, beginning none of the work that was due (call-outs, heart beats,
callbacks, input lines) after the piece that runs.  reset_eval_cost() gives a
loop a whole new limit each time.  The prompt after a command is an
evaluation of its own, and a stopped one leaves no limit error behind.  A
limit of a few microseconds stops everything.

Nothing here measures how long a stop takes: a test asserts that the loop
was stopped and the world answered, and the outer bounds only catch a hang
(the limit is 2 s, the bounds a minute and more).  The limit is long beside
a stall of the process: on a loaded machine beside another program's large
write, a line to the driver's output or a compile can wait for longer than
0.3 s, and code that a test counts on to run under the limit or the grace
(its mark is such a line) would be stopped before it ran.  The world is
loaded under the default limit, and the short one is set only then."""

import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver_support import (BASE_MASTER, OrderedOutput, Player, ScratchDriver, base_config,  # noqa: E402
                            free_port)
from shell_support import TARNWICK  # noqa: E402

LIMIT_USEC = 2000000
# The limit while the world loads and each script's first snippet.
LOAD_USEC = 30000000
# Only guards against a hang; a stop takes the limit and its grace.
HANG = 120
STOPPED = f"cost limit reached, limit: {LIMIT_USEC} usec."

CONFIG = base_config("Limit Test") + f"""\
maximum evaluation cost : {LOAD_USEC}
mudlib error handler : {{handler}}
external_port_1 : {{kind}} {{port}}
"""

# Every player is a new /user; an error's report goes to the debug log.
# Every object is loaded at the start, and the first player brings in the
# short limit: from then on an evaluation only clones or runs code.
MASTER = BASE_MASTER + f"""\
int valid_write(string file, mixed who, string func) {{ return 1; }}
int valid_shadow(object ob) {{ return 1; }}
string *epilog(int load_empty) {{
  return ({{ "/user", "/room", "/spin", "/snooper", "/listener", "/mirror", "/pile" }});
}}
void preload(string file) {{ load_object(file); }}
object connect(int port) {{
  set_eval_limit({LIMIT_USEC});
  return new("/user");
}}
""" + """\
string error_handler(mapping err, int caught) {
  return sprintf("reported%s: %s", caught ? " caught" : "", err["error"]);
}
"""


class DriverWorld(OrderedOutput, unittest.TestCase):
    """Two players, A and B, in one room of a driver world; errors go to
    the master's error_handler unless handler is 0.  On a telnet port each
    command ends with the player's "write_prompt"."""

    def start(self, handler=1, kind="ascii"):
        port = free_port()
        self.driver = ScratchDriver("limit_lib", CONFIG.format(port=port, handler=handler, kind=kind),
                                    extra_files=[("master.c", MASTER), ("simul_efun.c", "")])
        self.addCleanup(self.driver.stop)
        self.assertTrue(self.driver.started(), self.driver.output())
        self.a, self.b = Player(port, timeout=HANG), Player(port, timeout=HANG)
        for p in (self.a, self.b):
            self.addCleanup(p.close)
            p.wait_for("ready")

    def answered(self, player, n):
        """player's nth ping is answered."""
        player.send("ping")
        player.wait_for("pong", n)

    def sigterm_stops(self):
        self.driver.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.driver.proc.wait(timeout=HANG), 0, self.driver.output())
        self.assert_in_order(self.driver.output(), ["SIGTERM: Process terminated\n", "closed external ports\n"])

    def test_deferred_calls_that_loop_end_within_the_limit_and_its_grace(self):
        self.start()
        # Two that never return, left by a function that returns; then one
        # left by a function that the limit stops.  Each command ends, its
        # deferred calls reported as stopped; B is answered meanwhile.
        self.a.send("defers")
        self.answered(self.b, 1)
        self.answered(self.a, 1)
        self.a.send("defer stopped")
        self.answered(self.b, 2)
        self.answered(self.a, 2)
        out = self.driver.output()
        # The first command's two deferred calls, one under its limit and
        # one under the grace; the second command's under the grace.
        self.assertEqual(out.count("spin runs\n"), 3, out)
        self.assertGreaterEqual(out.count(STOPPED), 5, out)
        self.assertNotIn("defers returned", self.a.text)
        self.sigterm_stops()

    def test_snoopers_that_loop_on_one_message_end_within_the_limit_and_its_grace(self):
        self.start()
        # A and B both snooped by objects whose receive_snoop never returns;
        # one tell_room reaches both.
        self.a.send("snoopers")
        self.a.wait_for("snooped")
        self.a.send("say")
        self.answered(self.b, 1)
        self.assertEqual(self.driver.output().count("snooper runs\n"), 2, self.driver.output())
        self.sigterm_stops()

    def test_the_report_of_a_stopped_command_runs_under_the_grace(self):
        # Without the master's handler the player is told of the error, and
        # a shadow of the player that never returns from it is stopped.
        self.start(handler=0)
        self.a.send("mirror")
        self.a.wait_for("mirrored")
        self.a.send("spin")
        self.answered(self.b, 1)
        self.answered(self.a, 1)
        # The report finished: the next error is reported as the first was,
        # and a catch takes an ordinary error again.
        self.a.send("spin")
        self.answered(self.a, 2)
        self.a.send("catch")
        self.a.wait_for('caught "*x\n"')
        out = self.driver.output()
        self.assertEqual(out.count("mirror runs\n"), 2, out)
        self.sigterm_stops()

    def test_the_shutdown_efun_ends_however_many_listeners_loop(self):
        self.start()
        self.a.send("listeners 3")
        self.a.wait_for("listening")
        self.a.send("shutdown")
        self.assertEqual(self.driver.proc.wait(timeout=HANG), 3, self.driver.output())
        out = self.driver.output()
        # The first listener has what is left of the command's limit, the
        # second the grace; the third is stopped before it runs.
        self.assertEqual(out.count("listener runs\n"), 2, out)
        self.assert_in_order(out, ["closed external ports\n", "clear_call_outs:"])
        self.b.wait_for("shutting down immediately")

    def test_sigterm_ends_however_many_listeners_loop(self):
        self.start()
        self.a.send("listeners 12")
        self.a.wait_for("listening")
        self.sigterm_stops()
        out = self.driver.output()
        # The shout is one evaluation: its limit and its grace, whatever
        # the number of listeners.
        self.assertEqual(out.count("listener runs\n"), 2, out)
        self.assertGreaterEqual(out.count(STOPPED), 12, out)
        self.b.wait_for("shutting down immediately")

    def test_the_prompt_has_a_whole_limit_of_its_own(self):
        self.start(kind="telnet")
        # A's prompt never returns.  After a command that spent its limit
        # and the grace (a deferred call that never returns, left by a
        # function the limit stops), it is stopped at its own limit.
        self.a.send("prompt loop")
        self.a.send("defer stopped")
        self.answered(self.b, 1)
        self.answered(self.a, 1)
        out = self.driver.output()
        self.assertGreaterEqual(out.count("prompt runs\n"), 2, out)
        self.assertEqual(out.count("spin runs\n"), 1, out)
        self.sigterm_stops()

    def test_a_stopped_prompt_leaves_no_limit_error_behind(self):
        self.start(kind="telnet")
        self.a.send("prompt loop")
        self.driver.wait_for(STOPPED)
        # B's next command: its catch takes an ordinary error.
        self.b.send("catch")
        self.answered(self.b, 1)
        self.assertIn('caught "*x\r\n"', self.b.text)
        # The prompt's error was reported as any top-level call's is.
        out = self.driver.output()
        self.assertIn(f"{STOPPED}\nreported: *Too long evaluation", out)
        self.assertNotIn("reported caught: *Too long", out)
        self.sigterm_stops()

    def test_a_limit_of_a_few_microseconds_stops_every_evaluation(self):
        self.start()
        self.a.send("limit 2")
        self.a.wait_for("limit set")
        self.a.send("spin")
        out = self.driver.wait_for("cost limit reached, limit: 2 usec.")
        self.assertIn("cost limit reached, limit: 2 usec.", out)
        self.assertNotIn("spin runs", out)
        self.sigterm_stops()

    def test_sigterm_begins_none_of_the_work_due(self):
        # A's line, what each piece it brings about logs as it begins: every
        # piece never returns, and all come due in one turn of the loop.
        cases = [
            ("pile call_out 20", "piece runs\n"),
            ("pile call_out_walltime 20", "piece runs\n"),
            ("pile heart_beat 20", "piece runs\n"),
            ("pile async 20", "piece runs\n"),
            # Sent in one packet to the ascii port.
            ("\n".join(["spin"] * 100), "spin runs\n"),
        ]
        for line, mark in cases:
            with self.subTest(line.split("\n")[0]):
                self.start()
                self.a.send(line)
                self.driver.wait_for(mark)
                before = self.driver.output().count(mark)
                self.assertGreater(before, 0, self.driver.output())
                self.sigterm_stops()
                self.b.wait_for("shutting down immediately")
                out = self.driver.output()
                # After the signal the piece running ends at its limit and
                # none of the rest begins in the loop; one may have begun
                # between the count and the signal.  The stop hands back
                # the requests finished before it in one evaluation, whose
                # limit and grace let two of them run.
                self.assertLessEqual(out.count(mark) - before, 3, out)
                self.doCleanups()


# The shell's world: a master whose error handler, once asked, never returns
# from the limit's error; "/spin" never returns either.
SHELL_FILES = {
    "master.c": """\
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string name) { return "Root"; }
string author_file(string name) { return "Root"; }
string domain_file(string name) { return "Root"; }
mixed *epilog(int load_empty) { return ({}); }
int valid_read(string path, mixed ob, string fun) { return 1; }
int valid_write(string path, mixed ob, string fun) { return 1; }
int valid_ffi(string operation, mixed value, object who) { return 1; }
int looping;
void loop_in_handler() { looping = 1; }
void error_handler(mapping err, int caught) {
  if (!looping || strsrch(err["error"], "Too long evaluation") < 0) return;
  debug_message(sprintf("handler runs, caught %d\\n", caught));
  while (1) ;
}
""",
    "simul_efun.c": "",
    "spin.c": """\
int marks;
void spin() {
  debug_message("spin runs\n");
  while (1) ;
}
void mark() { marks++; }
int marks() { return marks; }
""",
}

SPIN = '(: call_other, "/spin", "spin" :)'
TOO_LONG = "error: Can't catch eval cost too big error."


class Shell(unittest.TestCase):
    """Scripts run by tarnwick, each snippet its own evaluation."""

    def script(self, text):
        """The output of text run as a script; a script that does not end
        within HANG seconds fails the test."""
        with tempfile.TemporaryDirectory(prefix="evlimit.") as d:
            lib = os.path.join(d, "lib")
            os.makedirs(lib)
            os.makedirs(os.path.join(d, "logs"))
            for name, body in SHELL_FILES.items():
                with open(os.path.join(lib, name), "w") as f:
                    f.write(body)
            with open(os.path.join(d, "shell.cfg"), "w") as f:
                f.write(f"""\
name : Limit Shell
mudlib directory : {lib}
log directory : /
include directories : /include
master file : /master
simulated efun file : /simul_efun
debug log file : shell.log
maximum evaluation cost : {LOAD_USEC}
mudlib error handler : 1
""")
            with open(os.path.join(d, "script.lpc"), "w") as f:
                f.write(f'set_eval_limit({LIMIT_USEC})\n"--8<--"\n' + text)
            r = subprocess.run([TARNWICK, "shell.cfg", "script.lpc"], cwd=d, capture_output=True,
                               text=True, timeout=HANG)
        self.assertEqual(r.stderr, "")
        return r.stdout.partition('"--8<--"\n')[2]

    def test_reset_eval_cost_renews_the_limit_each_time(self):
        # A loop that runs for three limits, timed by the clock rather than
        # by a count, so that a slow or stalled machine neither ends it
        # early nor stops it.  Renewed at every turn, it ends; without, it
        # is stopped.
        span = 3 * LIMIT_USEC * 1000
        out = self.script(
            "int end;\n"
            "int renewed;\n"
            "int ended;\n"
            f"{{ end = time_ns() + {span}; while (time_ns() < end) reset_eval_cost(); renewed = 1; }}\n"
            "renewed\n"
            f"{{ end = time_ns() + {span}; while (time_ns() < end) ; ended = 1; }}\n"
            "ended\n")
        lines = out.splitlines()
        self.assertEqual(lines[:4], ["0", "0", "0", "1"], out)
        self.assertIn(STOPPED, lines[4], out)
        self.assertEqual(lines[-2:], [TOO_LONG, "0"], out)

    def test_deferred_calls_after_the_limit_share_one_grace(self):
        out = self.script(
            f"{{ defer({SPIN}); defer({SPIN}); defer({SPIN}); }}\n"
            # One that returns at once still runs after the limit.
            '{ defer((: call_other, "/spin", "mark" :)); while (1) ; }\n'
            '"/spin"->marks()\n')
        # The first deferred call runs under the snippet's limit, the second
        # under the grace, the third is passed over.
        self.assertEqual(out.count("spin runs\n"), 2, out)
        self.assertIn("Deferred calls passed over, the evaluation's time being spent: 1\n", out)
        self.assertEqual(out.splitlines()[-1], "1", out)

    def test_the_master_error_handler_for_the_limit_runs_under_the_grace(self):
        out = self.script(
            "master()->loop_in_handler()\n"
            # Caught: the shell's own catch stands under every snippet.
            "while (1) ;\n"
            # Not caught: a deferred call's error is reported where it is.
            f"{{ defer({SPIN}); }}\n"
            "1 + 1\n")
        self.assertEqual(out.count("handler runs, caught 1\n"), 1, out)
        self.assertEqual(out.count("handler runs, caught 0\n"), 1, out)
        self.assertEqual(out.splitlines()[-1], "2", out)

    def test_a_native_callback_after_the_limit_runs_under_the_grace(self):
        # qsort calls the comparator some ten times for six elements: the
        # first is stopped at the limit, the next at the grace's end, the
        # rest at once; each gives qsort 0.  One snippet: the callback's
        # function goes with the snippet's object.
        out = self.script(
            '{ int qs = ffi_prepare(ffi_load("libc.so.6"), "qsort", 0, ({ 11, 8, 8, 11 })); '
            f"int cb = ffi_callback({SPIN}, 5, ({{ 11, 11 }})); "
            "ffi_call(qs, ({ ffi_alloc(24), 6, 4, ffi_callback_addr(cb) })); }\n"
            "1 + 1\n")
        self.assertEqual(out.count("spin runs\n"), 2, out)
        self.assertEqual(out.splitlines()[-2:], [TOO_LONG, "2"], out)

    def test_a_limit_of_a_few_microseconds_stops_every_snippet(self):
        out = self.script(
            "set_eval_limit(2)\n"
            '{ int i; while (i < 10000000) i++; debug_message("loop done\\n"); }\n')
        self.assertIn("cost limit reached, limit: 2 usec.", out)
        self.assertNotIn("loop done", out)


if __name__ == "__main__":
    unittest.main()
