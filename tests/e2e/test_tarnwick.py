"""`tarnwick`: the command line, start-up on the test world under
tests/shell, scripts evaluated snippet by snippet with their exact output and
exit status, and a terminal session with its prompts."""

import os
import pty
import select
import subprocess
import tempfile
import time
import unittest

from shell_support import MUDLIB, TARNWICK, shell_config

# Only a guard against a hang: a script takes some seconds on a loaded machine.
TIMEOUT = 300

CONFIG = shell_config("Shell Test")

# The first snippet of every script: its value marks where the start-up
# messages end and the script's own output begins.
MARK = '"--8<--"'


def run(*args, cwd=None, stdin=subprocess.DEVNULL, timeout=TIMEOUT):
    return subprocess.run([TARNWICK, *args], capture_output=True, text=True,
                          stdin=stdin, timeout=timeout, cwd=cwd)


class TarnwickCommandLine(unittest.TestCase):
    def test_wrong_argument_counts_print_the_usage_line(self):
        for args in ([], ["a", "b", "c"]):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, "Usage: tarnwick config_file [script_file]\n")
                self.assertEqual(r.stdout, "")

    def test_missing_script_fails_before_start_up(self):
        with tempfile.TemporaryDirectory(prefix="tarnwick.") as d:
            r = run("no.cfg", "missing.lpc", cwd=d)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr, "tarnwick: cannot open script file: missing.lpc\n")
            self.assertEqual(r.stdout, "")
            self.assertEqual(os.listdir(d), [], "nothing written: no debug log")


class TarnwickWorld(unittest.TestCase):
    """Runs against the test world, from a scratch start directory that
    holds the configuration and the debug log."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tarnwick.")
        self.dir = self.scratch.name
        os.mkdir(os.path.join(self.dir, "logs"))
        self.write("shell.cfg", CONFIG)

    def tearDown(self):
        self.scratch.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def script(self, text, timeout=TIMEOUT):
        """Runs text as a script after the marker: (status, output after
        the marker, whole standard output)."""
        self.write("script.lpc", MARK + "\n" + text)
        r = run("shell.cfg", "script.lpc", cwd=self.dir, timeout=timeout)
        self.assertEqual(r.stderr, "")
        head, sep, tail = r.stdout.partition(MARK + "\n")
        self.assertTrue(sep, r.stdout)
        return r.returncode, tail, r.stdout

    def assert_script(self, text, expected, status=0):
        code, out, _ = self.script(text)
        self.assertEqual(out, expected)
        self.assertEqual(code, status, out)

    def test_start_up_loads_the_world_before_the_first_snippet(self):
        code, out, whole = self.script("__TARNWICK__\ntwice(21)\n")
        self.assertEqual(code, 0)
        self.assertEqual(out, "1\n42\n")
        for line in ("Loading simul_efun file : /simul_efun\n",
                     "Loading master file: /master\n", "/preloaded...\n"):
            self.assertIn(line, whole)
        self.assertNotIn("tarnwick -- interactive", whole, "no banner in a script")
        with open(os.path.join(self.dir, "logs", "shell.log")) as f:
            self.assertIn("Loading master file: /master\n", f.read())

    def test_a_mud_name_that_is_no_utf8_is_repaired(self):
        # A latin-1 "\u00e9" in the configuration file: get_config and
        # MUD_NAME give a string with U+FFFD in its place.
        with open(os.path.join(self.dir, "shell.cfg"), "wb") as f:
            f.write(shell_config("Caf\udce9").encode("utf-8", "surrogateescape"))
        self.assert_script("get_config(0)\nstrlen(get_config(0))\nMUD_NAME\n",
                           '"Caf\ufffd"\n4\n"Caf\ufffd"\n')

    def test_start_up_failures_end_with_status_255(self):
        cases = [
            (CONFIG.replace(MUDLIB, "/nonexistent"),
             f"Bad mudlib directory: '/nonexistent'. (relative to {os.path.realpath(self.dir)})\n"),
            (CONFIG.replace("/master", "/nomaster"), "The master file /nomaster was not loaded.\n"),
        ]
        for config, last_line in cases:
            with self.subTest(last_line=last_line):
                self.write("bad.cfg", config)
                r = subprocess.run([TARNWICK, "bad.cfg"], input="6 * 7\n", capture_output=True,
                                   text=True, timeout=TIMEOUT, cwd=self.dir)
                self.assertEqual(r.returncode, 255)
                self.assertTrue(r.stdout.endswith(last_line), r.stdout)

    def test_expressions_declarations_and_statements(self):
        self.assert_script(
            "1 + 2\n"
            "1 + 2;\n"
            "int x = 5;\n"
            "x * 2\n"
            "int x;\n"                    # declared again: keeps its value
            "string *names;\n"            # a new name starts at 0
            "if (1) x = 7\n"              # statement mode at once, no output
            "x\n"
            "foreach (int i in ({ 1, 2, 3 })) x += i;\n"
            "x\n"
            "mapping m = ([ \"k\": ({ 1, 2 }) ]);\n"
            "m[\"k\"][1]\n",
            "3\n3\n5\n10\n5\n0\n7\n13\n([ /* sizeof() == 1 */\n"
            "  \"k\" : ({ /* sizeof() == 2 */\n      1,\n      2\n    }),\n])\n2\n")

    def test_variables_keep_values_the_saved_text_can_carry(self):
        self.assert_script(
            "mixed a;\n"
            "a = ({ 1, ({ 2, \"q\\\"b\\\\\" }) }), sizeof(a)\n"
            "a[1][1] == \"q\\\"b\\\\\"\n"   # quote and backslash come back
            "a[1][0] + a[0]\n"
            "float f = 1.5;\n"
            "f * 2\n"
            "object o = this_object();\n"
            "o\n",                                     # an object does not
            "0\n2\n1\n3\n1.500000\n3.000000\n/tarnwick#7\n0\n")

    def test_snippet_objects_are_numbered_per_attempt(self):
        self.assert_script(
            "this_object()\n"                          # the marker took #0
            "int n;\n"                                 # #2
            "for (n = 0; n < 2; n++) ;\n"              # statement leader: #3 only
            "foreach (int i in ({})) n++;\n"           # falls back: #4 and #5
            "this_object()\n",
            "/tarnwick#1\n0\n/tarnwick#6\n")

    def test_bracket_balance_gathers_lines(self):
        self.assert_script(
            "string s = \"a(b\";\n"                    # "(" inside a literal
            "s + \"\n"                                 # literal left open ...
            "c\"\n"                                    # ... closed here
            "int y = 1;\n"
            "y = (y +\n"                                # open parenthesis
            "  2)\n"
            "y // (\n"                                 # "(" in a line comment
            "y /* (\n"                                 # open block comment ...
            "*/ + 1\n"
            "\n"                                       # blank: nothing
            "   \n",
            '"a(b"\n"a(b\nc"\n1\n3\n3\n4\n')

    def test_multi_line_declaration_is_no_session_variable(self):
        # Run as statements: a local of that one snippet, warned about where
        # its scope ends (a catch body keeps its locals to the function's end).
        self.assert_script(
            "int w = (1 +\n 2);\nw\n",
            "/tarnwick#2:13:1: warning: Unused local variable 'w'\n"
            "   13 | }\n      | ^\n"
            "/tarnwick#4:10:2: error: Undefined variable 'w'\n"
            "   10 | w;\n      |  ^\n"
            "/tarnwick#4:10:2: warning: Expression has no side effects, and the value is unused\n"
            "   10 | w;\n      |  ^\n", status=1)

    def test_errors_are_reported_and_counted(self):
        self.assert_script(
            "int z = 1;\n"
            "z = 2, z / (z - z)\n"                      # runtime error in an expression
            "z\n"                                       # the assignment before it stayed
            "{ z = 3; z = z / (z - z); }\n"             # runtime error in statements
            "z\n"
            "({ 1 })[z]\n",
            "1\nerror: Division by zero\n2\nerror: Division by zero\n3\n"
            "error: Array index out of bounds.\n", status=1)

    def test_snippets_go_on_under_a_fresh_master_and_simul_efun_object(self):
        # The shell loads each snippet on the master's behalf: once a snippet
        # destructs the master, the next one is loaded for its fresh copy,
        # whether it compiles or not, and not for the swept old record.
        code, out, _ = self.script(
            "destruct(find_object(\"/master\"))\n"
            "find_object(\"/master\") != 0\n"
            "6 * 7\n"
            "1 +\n"
            "destruct(find_object(\"/simul_efun\"))\n"
            "destruct(find_object(\"/master\"))\n"
            "twice(21)\n")
        self.assertEqual(code, 1, out)
        head, sep, tail = out.partition("error: syntax error")
        self.assertEqual(head.split("\n")[:3], ["0", "1", "42"], out)
        self.assertTrue(sep, out)
        self.assertTrue(tail.endswith("\n0\n0\n42\n"), out)

    def test_runaway_snippet_is_stopped_and_its_changes_lost(self):
        self.write("shell.cfg", CONFIG + "maximum evaluation cost : 200000\n")
        code, out, _ = self.script("int k;\nwhile (1) k++;\nk\n")
        self.assertEqual(code, 1)
        lines = out.splitlines()
        self.assertEqual(lines[0], "0")
        self.assertIn("cost limit reached, limit: 200000 usec.", lines[1])
        self.assertEqual(lines[-2:], ["error: Can't catch eval cost too big error.", "0"])

    def test_a_long_edit_distance_is_stopped_at_the_limit(self):
        # A million million steps of native work, which no machine ends
        # within the script's time: only the evaluation limit of one second
        # stops it, and the next snippet runs.
        self.write("shell.cfg", CONFIG + "maximum evaluation cost : 1000000\n")
        code, out, _ = self.script(
            'string_difference(repeat_string("ab", 500000), repeat_string("ba", 500000))\n'
            "string_difference(\"kitten\", \"sitting\")\n")
        self.assertEqual(code, 1)
        lines = out.splitlines()
        self.assertIn("cost limit reached, limit: 1000000 usec.", lines[0])
        self.assertEqual(lines[-2:], ["error: Can't catch eval cost too big error.", "3"])

    def test_shared_structures_stop_at_the_limits(self):
        # Sixty levels of ({ a, a }): small in memory, 2^60 paths to walk.
        # copy() stops at the evaluation limit, the saved texts at "maximum
        # string length" (save_object() as its own undefined answer), the
        # save file at the evaluation limit leaving no file behind, and %O
        # once its text is full.  The sanitizer build reports on standard
        # error anything not released.  What stops at a bound of its own
        # runs under a limit of half a minute, which only guards against a
        # hang: it takes some tenths of a second on a loaded machine.
        self.write("shell.cfg", CONFIG + "maximum evaluation cost : 2000000\n")
        guard = "set_eval_limit(30000000)\n"
        small = "set_eval_limit(2000000)\n"
        name = f"/shared_save_{os.getpid()}_{int(time.time() * 1e6)}"
        path = os.path.join(MUDLIB, name[1:])
        self.addCleanup(lambda: [os.path.exists(p) and os.remove(p) for p in (path + ".o", path + ".o.tmp")])
        grow = "for (int i = 0; i < 60; i++) big = ({ big, big });"
        code, out, _ = self.script(
            "mixed big;\n"
            f"{{ mixed *big = ({{}}); {grow} copy(big); }}\n"
            + guard +
            f"{{ mixed *big = ({{}}); {grow} save_variable(big); }}\n"
            f"{{ big = ({{}}); {grow} big = save_object() ? \"text\" : \"none\"; }}\n"
            + small +
            f"{{ big = ({{}}); {grow} save_object(\"{name}\"); }}\n"
            + guard +
            "big\n"
            "sizeof(copy(({ ({ 1 }), ({ 2 }) }))) + sizeof(save_variable(({ 1 })))\n"
            # %O shows ten levels: of shared arrays of 1000, 10^30 paths.
            "{ big = ({ 1 }); for (int i = 0; i < 10; i++) big = allocate(1000, big); "
            "big = strlen(sprintf(\"%O\", big)); }\n"
            "big\n")
        self.assertEqual(code, 1, out)
        lines = out.splitlines()
        self.assertEqual(sum("cost limit reached, limit: 2000000 usec." in l for l in lines), 2, out)
        self.assertEqual(lines.count("error: Can't catch eval cost too big error."), 2, out)
        self.assertIn("error: save_variable: the saved text would exceed the maximum string length.", lines)
        self.assertIn("Failed to completely save file. string size too small?.", lines)
        self.assertEqual(lines[-5:], ["error: Can't catch eval cost too big error.", "30000000", '"none"', "8",
                                      "1048576"], out)
        self.assertFalse(os.path.exists(path + ".o.tmp"))
        self.assertFalse(os.path.exists(path + ".o"))

    def test_long_delimiters_explode_in_linear_time(self):
        # Each takes a tenth of a second or so in linear time on a loaded
        # machine, and in quadratic time longer than the limit of five
        # seconds, whose error the output would show.
        self.write("shell.cfg", CONFIG + "maximum evaluation cost : 5000000\n")
        self.assert_script(
            'sizeof(explode(repeat_string("a", 400000), repeat_string("a", 199999) + "b"))\n'
            'sizeof(explode(repeat_string("e\u0301", 100000), repeat_string("\u0301e", 50000)))\n'
            'explode(repeat_string("e\u0301", 100000) + "x", repeat_string("e\u0301", 50000))\n',
            '1\n1\n({ /* sizeof() == 2 */\n  "",\n  "x"\n})\n')

    def test_arrays_that_hold_themselves_go_with_the_snippet(self):
        # The loops cannot be kept as shell variables; the sanitizer build
        # reports on standard error any that outlives the snippets, which
        # script() finds empty.
        _, out, _ = self.script(
            "mixed *a = ({ 0, 1 });\na[0] = a;\nmixed *b = ({ 0, 1 });\nb[0] = b;\na == b\n")
        self.assertTrue(out.endswith("see has_cycle()\n0\n"), out)

    def test_work_left_pending_at_the_end_is_waited_for_and_released(self):
        # Nothing a snippet starts progresses in the shell, and at the end
        # the shell waits for the reads' workers and releases the rest
        # without running LPC.  The sanitizer build reports a use after free
        # in a worker, or a leak at exit, on standard error, which script()
        # finds empty.
        self.assert_script(
            'db_connect("", ":memory:")\n'
            "int cb = ffi_callback((: 1 :), 5, ({}));\n"
            'ffi_prepare(ffi_load(""), "strlen", 8, ({ 11 })) > 0\n'
            "call_out((: write(\"late\\n\") :), 0) > 0\n"
            'for (int i = 0; i < 20; i++) async_read("/master.c", (: write("read\\n") :));\n',
            "1\n1\n1\n1\n")

    def test_a_database_statement_left_running_is_interrupted_at_the_end(self):
        # Under a ten-minute evaluation limit, a shell that waited for the
        # statement would outlast run()'s TIMEOUT.  Its handle is busy
        # meanwhile, which the efuns say at once; the end says what it
        # interrupted.
        self.write("shell.cfg", CONFIG + "maximum evaluation cost : 600000000\n")
        self.assert_script(
            'int h = db_connect("", ":memory:");\n'
            'async_db_exec(h, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) '
            'SELECT count(*) FROM c", (: 1 :));\n'
            'catch(db_exec(h, "SELECT 1"))\n',
            '1\n0\n"*db_exec: database handle 1 is busy with an asynchronous statement.\n"\n'
            "Asynchronous requests at the end: 1 statement(s) left undone (0 not run, "
            "1 interrupted).\n")

    def test_one_database_statement_ends_within_the_limit(self):
        # Each heavy statement below spent from six seconds to minutes in
        # single steps of the engine, which looks at the limit only between
        # steps: building a value far longer than LPC can hold, or searching
        # a mebibyte for a text that nearly matches everywhere.  Now each
        # ends with an error text or its answer, within a second or so on a
        # loaded machine; the handle goes on working, with values as long as
        # LPC may hold.  The limit only guards against a hang: what the old
        # steps gave was another text, or the limit's error.
        self.write("shell.cfg", CONFIG + "maximum evaluation cost : 30000000\n")
        a = "printf('%.*c', 1000000, 'a')"
        near = "printf('%.*c', 300000, 'a') || 'b'"
        self.assert_script(
            'int h = db_connect("", ":memory:");\n'
            'db_exec(h, "SELECT length(replace(replace(replace(replace(hex(zeroblob(50000000)), '
            "'0', 'ab'), 'a', 'cc'), 'b', 'dd'), 'c', 'ee'))\")\n"
            f'db_exec(h, "SELECT {a} LIKE \'%\' || printf(\'%.*c\', 5000, \'a\') || \'b\'")\n'
            f'db_exec(h, "SELECT instr({a}, {near}), length(replace({a}, {near}, \'\')), '
            f'length(ltrim({a}, printf(\'%.*c\', 20000, \'b\') || \'a\'))")\n'
            "db_fetch(h, 1)\n"
            'db_exec(h, "CREATE TABLE t (v TEXT, b BLOB)")\n'
            'db_exec(h, "INSERT INTO t VALUES (printf(\'%.*c\', 1000000, \'x\'), NULL), '
            '(NULL, zeroblob(1000000))")\n'
            'db_exec(h, "SELECT v, b FROM t WHERE v LIKE \'%xx%\' OR b IS NOT NULL")\n'
            "({ strlen(db_fetch(h, 1)[0]), db_fetch(h, 1)[0][<2..], sizeof(db_fetch(h, 2)[1]) })\n",
            '1\n"string or blob too big (a value may hold at most 1048576 bytes)"\n'
            '"LIKE or GLOB pattern too complex"\n1\n'
            "({ /* sizeof() == 3 */\n  0,\n  1000000,\n  0\n})\n"
            '0\n0\n2\n'
            '({ /* sizeof() == 3 */\n  1000000,\n  "xx",\n  1000000\n})\n')

    def test_a_loop_of_heavy_database_steps_stops_at_the_limit(self):
        # Each pass of the loop copies a mebibyte twenty times, tens of
        # milliseconds a copy here, in about as many steps.  Looking at the limit only every 4096
        # steps of the engine, the statement ran on for about a minute past
        # its two seconds; now it stops within a pass or two, and the handle
        # answers again.  What runs past a deadline of the wall clock shows
        # only on the clock: the script is given three quarters of that
        # minute, several times what it takes on a loaded machine.
        self.write("shell.cfg", CONFIG + "maximum evaluation cost : 2000000\n")
        copies = "a"
        for i in range(10):
            copies = f"replace(replace({copies}, 'a', 'b'), 'b', 'a')"
        code, out, _ = self.script(
            'int h = db_connect("", ":memory:");\n'
            'db_exec(h, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000), '
            f"s(a) AS MATERIALIZED (SELECT printf('%.*c', 1000000, 'a')) SELECT sum(length({copies})) FROM c, s\")\n"
            'db_exec(h, "SELECT 1")\n', timeout=45)
        self.assertEqual(code, 1, out)
        lines = out.splitlines()
        self.assertIn("cost limit reached, limit: 2000000 usec.", lines[1])
        self.assertEqual(lines[-2:], ["error: Can't catch eval cost too big error.", "1"])

    def test_thrown_values_and_error_texts(self):
        self.assert_script(
            "throw(3)\n"
            "throw(\"*boom\\n\")\n"                  # "*" and line end dropped
            "error(\"bad\\n\")\n"
            "throw(({ 1 }))\n",
            "error: 3\nerror: boom\nerror: bad\n"
            "error: ({ /* sizeof() == 1 */\n  1\n})\n", status=1)

    def test_failed_declaration_keeps_its_name_unless_no_variable_can_have_it(self):
        code, out, _ = self.script("int if = 3;\n1\nint q = nothing;\nq\nint q = 2;\nq\n")
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith("/tarnwick#1:1:7: error: syntax error"), out)
        self.assertIn("\n1\n/tarnwick#4:11:12: error: Undefined variable 'nothing'\n", out)
        self.assertTrue(out.endswith("\n0\n2\n2\n"), out)

    def test_compile_errors_show_the_statement_attempt_only(self):
        code, out, _ = self.script("1 +* 2\n)\n")
        self.assertEqual(code, 1)
        self.assertEqual(
            out,
            "/tarnwick#2:10:4: error: syntax error, unexpected '*'\n"
            "   10 | 1 +* 2;\n      |    ^\n"
            "/tarnwick#4:10:1: error: syntax error, unexpected ')'\n"
            "   10 | );\n      | ^\n")

    def test_script_status_and_unfinished_last_snippet(self):
        cases = [
            ("1\n2\n", 0, "1\n2\n"),
            ("1\nmissing_variable\n2\n", 1, None),
            ("1\nif (1) {\n", 1, None),  # evaluated at the end, fails
        ]
        for text, status, expected in cases:
            with self.subTest(text=text):
                code, out, _ = self.script(text)
                self.assertEqual(code, status, out)
                if expected is not None:
                    self.assertEqual(out, expected)

    def test_piped_input_is_read_without_prompts(self):
        r = subprocess.run([TARNWICK, "shell.cfg"], input=MARK + "\n6 * 7\n",
                           capture_output=True, text=True, timeout=TIMEOUT, cwd=self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.endswith(MARK + "\n42\n"), r.stdout)
        self.assertNotIn(">>> ", r.stdout)


class TarnwickTerminal(unittest.TestCase):
    """Standard input on a terminal: banner, prompts, and an end of input
    that drops unfinished text and always ends with status 0."""

    def session(self, lines, stdout_on_terminal=False):
        """Types lines into a terminal session, each once the shell's prompt
        for it has appeared (the banner's, then one per line typed);
        (status, standard output)."""
        with tempfile.TemporaryDirectory(prefix="tarnwick.") as d:
            os.mkdir(os.path.join(d, "logs"))
            with open(os.path.join(d, "shell.cfg"), "w") as f:
                f.write(CONFIG)
            master, slave = pty.openpty()
            out_fd = slave if stdout_on_terminal else subprocess.PIPE
            proc = subprocess.Popen([TARNWICK, "shell.cfg"], cwd=d, stdin=slave,
                                    stdout=out_fd, stderr=subprocess.DEVNULL)
            os.close(slave)
            # Where the prompts show: the terminal, or the pipe.
            shown_fd = master if stdout_on_terminal else proc.stdout.fileno()
            shown = b""

            def read_shown(wait):
                """Adds what is shown within wait seconds; False at its end."""
                nonlocal shown
                if not select.select([shown_fd], [], [], wait)[0]:
                    return True
                try:
                    chunk = os.read(shown_fd, 65536)
                except OSError:  # the terminal's last user closed it
                    return False
                shown += chunk
                return bool(chunk)

            try:
                deadline = time.monotonic() + TIMEOUT
                for prompts, line in enumerate(lines, start=1):
                    while shown.count(b">>> ") + shown.count(b"... ") < prompts:
                        left = deadline - time.monotonic()
                        self.assertGreater(left, 0, f"no prompt {prompts} in {shown!r}")
                        self.assertTrue(read_shown(left), f"ended before prompt {prompts}: {shown!r}")
                    os.write(master, line)
                while time.monotonic() < deadline and read_shown(deadline - time.monotonic()):
                    pass
                proc.wait(timeout=max(1, deadline - time.monotonic()))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                if proc.stdout:
                    proc.stdout.close()
                os.close(master)
        return proc.returncode, shown.decode()

    def test_prompts_and_end_of_input(self):
        # The last snippet is left open, then Ctrl-D on an empty line.
        code, out = self.session([b"1 + 1\n", b"\n", b"missing_variable\n", b"if (1) {\n",
                                  b"\x04"])
        self.assertEqual(code, 0, out)
        banner = "tarnwick -- interactive LPC REPL. Ctrl-D to exit.\n"
        self.assertIn(banner, out)
        session = out[out.index(banner) + len(banner):]
        self.assertTrue(session.startswith(">>> 2\n>>> >>> /tarnwick#2:"), session)
        self.assertTrue(session.endswith(">>> ... \n"), session)
        self.assertNotIn("\x1b[", session, "no colour into a pipe")

    def test_diagnostics_are_coloured_on_a_terminal(self):
        code, out = self.session([b"missing_variable\n", b"\x04"], stdout_on_terminal=True)
        self.assertEqual(code, 0, out)
        self.assertIn("\x1b[", out)
        self.assertIn("Undefined variable 'missing_variable'", out)


if __name__ == "__main__":
    unittest.main()
