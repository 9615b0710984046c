"""Asynchronous reads, writes, directory listings and SQL statements call back
from the main loop; the results are checked on disk and against the sqlite3
command, also when the shutdown comes while requests are pending."""

import gzip
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from driver_support import OrderedOutput, ScratchDriver, free_port

DRIVER = os.environ.get("DRIVER", "driver")
HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 60
# Only a guard against a hang: a scenario's run, or the sqlite3 command's,
# waits for the disk at every commit and replacement, a hundred times and
# more, each a second or two on a busy disk.
RUN_TIMEOUT = 600

CONFIG = """name : Async Test
mudlib directory : lib
log directory : log
include directories : /include
master file : /master
debug log file : debug.log
maximum read file size : 2000
maximum array size : 200
# Only a guard against a hang: a scenario's commits wait for the disk within
# its one evaluation, and an asynchronous statement's limit runs while it
# waits for its turn on the handle behind others, seconds each on a busy
# disk.
maximum evaluation cost : 600000000
"""

PLAIN = "plain text\n" * 3

# The lines in which the end of the stop counts what its wait left undone.
END_STATEMENTS = re.compile(r"^Asynchronous requests at the end: (\d+) statement\(s\) left undone "
                            r"\((\d+) not run, (\d+) interrupted\)\.$", re.M)
END_WRITES = re.compile(r"^Asynchronous requests at the end: (\d+) write\(s\) left undone:(.*)$", re.M)
END_CALLBACKS = re.compile(r"^Asynchronous requests at the end: (\d+) callback\(s\) not run\.$", re.M)


def sqlite3(db, sql):
    return subprocess.run(["sqlite3", db, sql], capture_output=True, text=True, check=True,
                          timeout=RUN_TIMEOUT).stdout


def memory_dir(test):
    """A directory on a file system in memory (the machine's tmpfs at
    /dev/shm), where no write waits for a disk; skips test where there is
    none."""
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[4] == "/dev/shm" and fields[fields.index("-") + 1] == "tmpfs" and \
                    os.access("/dev/shm", os.W_OK):
                return "/dev/shm"
    test.skipTest("no tmpfs at /dev/shm to keep requests off the disk")


class StopLedger:
    """Mixin for unittest.TestCase: what the stop's wait did with the
    statements queued before it, checked against the end's lines.  A
    statement is called back with its result (the engine's "interrupted"
    when the wait stopped it), or dropped unrun, or given up on in a worker
    at the wait's bound (both counted in the statements' line), or finished
    too late to be called back (counted in the callbacks' line, and among
    the interrupted when it failed)."""

    def end_line(self, pattern, out):
        """The groups of the end's one line that pattern matches, or None
        when the end logged none."""
        found = list(pattern.finditer(out))
        self.assertLessEqual(len(found), 1, out)
        return found[0].groups() if found else None

    def callbacks_not_run(self, out):
        return int((self.end_line(END_CALLBACKS, out) or (0,))[0])

    def statements_not_called(self, out, total, called_ok, called_interrupted):
        """Checks the end's statement line against the callbacks of total
        statements, called_ok of them called back with success and
        called_interrupted with "interrupted".  Returns how many were not
        run, and how many neither that nor called back: those the wait gave
        up on or handed back too late, which may have written their rows."""
        undone, not_run, interrupted = map(int, self.end_line(END_STATEMENTS, out) or (0, 0, 0))
        late = self.callbacks_not_run(out)
        self.assertEqual(undone, not_run + interrupted, out)
        not_called = total - called_ok - called_interrupted - not_run
        # Given up on: counted interrupted, never called back.  Late: not
        # called back, counted interrupted only when they failed.
        self.assertLessEqual(called_interrupted, interrupted, out)
        self.assertLessEqual(interrupted - called_interrupted, not_called, out)
        self.assertLessEqual(not_called, interrupted - called_interrupted + late, out)
        return not_run, not_called

    def assert_rows(self, ran, called_ok, not_called, out):
        """ran, the statements whose rows the table holds: each once, every
        one called back with success (called_ok) among them, and beside
        those at most not_called others."""
        self.assertEqual(len(ran), len(set(ran)), out)
        self.assertLessEqual(set(called_ok), set(ran), out)
        self.assertLessEqual(len(ran) - len(called_ok), not_called, out)


class World:
    """A scratch world with the test master and the files it reads."""

    def __init__(self, base=None):
        self.dir = tempfile.mkdtemp(prefix="async_test.", dir=base)
        self.lib = os.path.join(self.dir, "lib")
        shutil.copytree(os.path.join(HERE, "requests_lib"), self.lib)
        for sub in ("log", "out", "dir", "secret"):
            os.makedirs(os.path.join(self.lib, sub))
        os.makedirs(os.path.join(self.dir, "log"))
        with open(os.path.join(self.dir, "test.cfg"), "w") as f:
            f.write(CONFIG)
        with open(self.path("plain.txt"), "w") as f:
            f.write(PLAIN)
        with gzip.open(self.path("packed.gz"), "wb") as f:
            f.write(b"packed bytes\n")
        with open(self.path("big.txt"), "w") as f:
            f.write("abc" + "x" * 2500)
        os.makedirs(self.path("crowded"))
        for i in range(250):
            open(self.path("crowded", f"f{i:03}"), "w").close()
        for name in ("b", "a", "c"):
            open(self.path("dir", name), "w").close()
        # Names that are no UTF-8, as an upload or an unpacked archive makes,
        # beside one bearing their repaired text; each holds its own text.
        os.makedirs(self.path("odd"))
        for name, text in ((b"a\xffb", b"ONE"), (b"a\xfeb", b"TWO-TWO"),
                           ("a\ufffdb".encode(), b"REAL-FFFD"), (b"y", b"")):
            with open(os.path.join(self.path("odd").encode(), name), "wb") as f:
                f.write(text)

    def path(self, *parts):
        return os.path.join(self.lib, *parts)

    def run(self, scenario):
        r = subprocess.run([DRIVER, "test.cfg", "-f" + scenario], cwd=self.dir,
                           capture_output=True, text=True, timeout=RUN_TIMEOUT)
        return r, r.stdout.splitlines()

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class AsyncRequests(StopLedger, unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)

    def test_many_requests_in_flight(self):
        r, lines = self.world.run("many")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("all callbacks ran", lines)
        for i in range(25):
            want = '"packed bytes|"' if i % 2 == 0 else '"' + PLAIN.replace("\n", "|") + '"'
            self.assertIn(f"read {i} {want}", lines)
            self.assertIn(f"write {i} 0", lines)
            self.assertIn(f'db ({{0,{i},"extra"}})', lines)
        self.assertEqual(lines.count('getdir ({"a","b","c"})'), 25, r.stdout)
        # Flags: bit 0 overwrites (the files are new either way), bit 1 gzips.
        for i in range(25):
            with open(self.world.path("out", f"w{i}"), "rb") as f:
                data = f.read()
            if i % 4 >= 2:
                data = gzip.decompress(data)
            self.assertEqual(data, f"line {i}\n".encode())
        self.assertEqual(sqlite3(self.world.path("many.db"), "SELECT count(*), sum(n) FROM t"),
                         f"25|{sum(range(25))}\n")

    def test_appends_and_overwrites(self):
        with open(self.world.path("out", "w0"), "w") as f:
            f.write("old\n")
        with open(self.world.path("out", "w1"), "w") as f:
            f.write("old\n")
        self.world.run("many")
        with open(self.world.path("out", "w0"), "rb") as f:
            self.assertEqual(f.read(), b"old\nline 0\n")
        with open(self.world.path("out", "w1"), "rb") as f:
            self.assertEqual(f.read(), b"line 1\n")

    def test_failures_are_results_or_errors(self):
        r, lines = self.world.run("failures")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for want in ("missing -1", "big 2000 abc", "crowded 200 1", "no dir ({})", "bad write -1",
                     'bad sql "near "SELEC": syntax error"',
                     'read name: "*async_read: callback must be a function pointer, not a string.|"',
                     'secret read: "*permission denied|"',
                     'secret write: "*permission denied|"',
                     'bad handle: "*Attempt to exec on an invalid database handle|"',
                     # A name that is no UTF-8 is marked and reaches no file.
                     'odd ({({"a\ufffdb",3,9}),({"a\ufffdb#xFE",7,-1}),'
                     '({"a\ufffdb#xFF",7,-1}),({"y",1,0})})',
                     "all callbacks ran"):
            self.assertIn(want, lines, r.stdout)
        self.assertFalse(os.path.exists(self.world.path("secret", "x")))

    def test_shutdown_with_requests_pending(self):
        # Where nothing waits for a disk, the stop's wait carries out every
        # write and statement queued before it.  On the disk it carries out
        # what the disk's pace allows within its bound: each request is
        # called back or counted in the end's lines, and the table holds the
        # rows of the statements called back with success.
        for place in ("memory", "disk"):
            with self.subTest(place):
                world = self.world
                if place == "memory":
                    world = World(memory_dir(self))
                    self.addCleanup(world.close)
                r, lines = world.run("pending")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                out = r.stdout
                if place == "memory":
                    self.assertNotIn("Asynchronous requests at the end: ", out)
                    for i in range(40):
                        self.assertIn(f"pending write {i} 0", lines, out)
                        self.assertIn(f"pending db {i} 0", lines, out)
                    self.assertIn("pending update 0", lines, out)
                self.check_pending_writes(world, out)
                # Each statement called back once at most, with success or
                # the engine's word for the stop's interruption.
                statements = dict(re.findall(r"^pending (db \d+|update) (.*)$", out, re.M))
                self.assertEqual(len(statements), len(re.findall(r"^pending (?:db|update) ", out, re.M)), out)
                self.assertLessEqual(set(statements.values()), {"0", '"interrupted"'}, out)
                called_ok = [what for what, result in statements.items() if result == "0"]
                not_run, not_called = self.statements_not_called(
                    out, 41, len(called_ok), len(statements) - len(called_ok))
                db = world.path("pending.db")
                ran = [int(n) for n in sqlite3(db, "SELECT n FROM t").split()]
                self.assertLessEqual(set(ran), set(range(40)), out)
                self.assert_rows(ran, [int(w.split()[1]) for w in called_ok if w != "update"],
                                 not_called, out)
                # The update is one transaction: all of its rows or none.
                update = statements.get("update")
                updated = {"0": {"1000001\n"}, '"interrupted"': {"1\n"}}.get(
                    update, {"1\n"} if not_called == 0 else {"1\n", "1000001\n"})
                self.assertIn(sqlite3(db, "SELECT min(n) FROM big"), updated, out)

    def check_pending_writes(self, world, out):
        """Each of the pending scenario's writes is called back with success
        and has written its file, or is counted in the end's lines and has
        written it whole or not at all."""
        called = dict(re.findall(r"^pending write (\d+) (.*)$", out, re.M))
        self.assertEqual(len(called), out.count("\npending write "), out)
        undone, names = self.end_line(END_WRITES, out) or (0, "")
        late = self.callbacks_not_run(out)
        not_called = [str(i) for i in range(40) if str(i) not in called]
        self.assertLessEqual(set(re.findall(r"/out/p(\d+)", names)), set(not_called), out)
        self.assertLessEqual(int(undone), len(not_called), out)
        self.assertLessEqual(len(not_called), int(undone) + late, out)
        for i in range(40):
            path = world.path("out", f"p{i}")
            if str(i) in called:
                self.assertEqual(called[str(i)], "0", out)
            elif not os.path.exists(path):
                continue
            with open(path) as f:
                self.assertEqual(f.read(), "x")

    def test_endless_statements_stop_at_the_evaluation_limit(self):
        r, lines = self.world.run("endless")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("sync start", lines)
        self.assertNotIn("sync went on", lines)
        self.assertIn("*Too long evaluation. Execution aborted.", lines)
        for want in ("after sync 1 ({1})", 'async "Too long evaluation. Execution aborted."',
                     "after async 1 ({2})"):
            self.assertIn(want, lines, r.stdout)


ENDLESS = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c"


class Player:
    """A client on the driver's ascii port, typing player.c's commands."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.pending = b""
        self.expect("ready")

    def expect(self, prefix):
        """The next line of the player's, which must start with prefix; a
        line that does not come within TIMEOUT seconds fails the test."""
        while b"\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError(f"connection closed waiting for {prefix!r}")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        line = line.decode()
        if not line.startswith(prefix):
            raise AssertionError(f"{line!r} does not start with {prefix!r}")
        return line

    def ask(self, command, prefix):
        self.sock.sendall(command.encode() + b"\n")
        return self.expect(prefix)

    def close(self):
        self.sock.close()


class PlayersOnDatabases(OrderedOutput, unittest.TestCase):
    def test_a_statement_in_a_worker_holds_up_no_other_player(self):
        # The evaluation limit is ten minutes: the endless statements end
        # only when the driver stops, and a player kept waiting for them is
        # never answered within TIMEOUT.
        port = free_port()
        driver = ScratchDriver("requests_lib", CONFIG + f"external_port_1 : ascii {port}\n")
        self.addCleanup(driver.stop)
        self.assertTrue(driver.started(), driver.output())
        a, b = Player(port), Player(port)
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        self.assertEqual(a.ask("connect a.db", "connected"), "connected 1")
        # The second statement waits for the first, in a worker of its own
        # or, when it came before the first one's worker took that one, in
        # the queue.
        for _ in range(2):
            a.ask("async " + ENDLESS, "queued")
        self.assertEqual(b.ask("connect b.db", "connected"), "connected 2")
        self.assertEqual(b.ask("sql SELECT 1", "sql"), "sql 1 1")
        self.assertEqual(b.ask("status", "status"),
                         "status Handle: 1 (SQLite3)")
        b.expect("Handle: 2 (SQLite3)")
        self.assertEqual(a.ask("sql SELECT 1", "sql"),
                         "sql error *db_exec: database handle 1 is busy with an asynchronous "
                         "statement.")
        # The stop interrupts the statements in workers, whose callbacks say
        # so, and drops one still queued; its line counts both.
        b.sock.sendall(b"shutdown\n")
        self.assertEqual(driver.proc.wait(timeout=TIMEOUT), 0, driver.output())
        out = driver.output()
        interrupted = out.count("async interrupted\n")
        self.assertIn(interrupted, (1, 2), out)
        self.assert_in_order(out, [
            "sql 1 1\n", "sql error *db_exec: database handle 1 is busy", "async interrupted\n",
            f"Asynchronous requests at the end: 2 statement(s) left undone ({2 - interrupted} not "
            f"run, {interrupted} interrupted).\n"])


class StopWithAQueue(StopLedger, OrderedOutput, unittest.TestCase):
    def test_sigterm_ends_within_its_bound_whatever_a_builder_queued(self):
        # A hundred statements of a second or more, with reads and writes
        # behind them: the stop runs statements for part of its bound, drops
        # the reads unread (also those the write callbacks ask for during
        # the stop) and does the writes.  The stop's bound is about half a
        # minute; the wait's timeout is only a guard against a hang.  The
        # world is kept in memory: on a busy disk the writes may take more
        # than the stop leaves them (the pending test's disk case checks
        # what the stop does with those).
        config = CONFIG.replace("maximum read file size : 2000", "maximum read file size : 300000")
        driver = ScratchDriver("requests_lib", config, args=["-fqueued_at_stop"],
                               extra_files=[("large.txt", "y" * 256 * 1024)], base=memory_dir(self))
        self.addCleanup(driver.stop)
        self.assertTrue(driver.started(), driver.output())
        started = time.monotonic()
        driver.proc.send_signal(signal.SIGTERM)
        self.assertEqual(driver.proc.wait(timeout=120), 0, driver.output())
        # The bound, with room for a loaded machine to end the process.
        self.assertLess(time.monotonic() - started, 60, driver.output())
        out = driver.output()
        self.assert_in_order(out, [
            "SIGTERM: Process terminated\n", "stop write ",
            "Asynchronous requests at the end: 2020 read(s) dropped.\n",
            "Asynchronous requests at the end: ", "closed external ports\n"])
        self.assertNotIn("read ran", out)
        self.assertNotIn("write(s) left undone", out)
        for i in range(20):
            self.assertIn(f"stop write {i} 0\n", out)
            with open(driver.path(f"s{i}.txt")) as f:
                self.assertEqual(f.read(), "x")
        # One line for the statements; those interrupted in time are called
        # back with the engine's word.  How many ran before the stop is the
        # machine's affair: on a loaded machine none may have.  One that a
        # worker still held at the bound, or that finished too late to be
        # called back, may still have committed its row.
        self.assertTrue(END_STATEMENTS.search(out), out)
        called_ok = [int(n) for n in re.findall(r"^slow (\d+) 0$", out, re.M)]
        called_interrupted = len(re.findall(r'^slow \d+ "interrupted"$', out, re.M))
        not_run, not_called = self.statements_not_called(out, 100, len(called_ok), called_interrupted)
        self.assertGreater(not_run, 0)
        ran = [int(n) for n in sqlite3(driver.path("slow.db"), "SELECT n FROM t").split()]
        self.assert_rows(ran, called_ok, not_called, out)


class SqliteCrossCheck(unittest.TestCase):
    def test_the_sqlite3_command_and_the_efuns_agree(self):
        world = World()
        self.addCleanup(world.close)
        db = world.path("shared.db")
        sqlite3(db, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, score REAL);"
                    "INSERT INTO items VALUES (1, 'apple', 1.25), (2, 'pear', NULL),"
                    " (3, 'it''s', -3.5);")
        r, lines = world.run("crosscheck")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for want in ("select 3", 'row 0 ({"id","name","score"})', 'row 1 ({1,"apple",1.250000})',
                     'row 2 ({2,"pear",0})', 'row 3 ({3,"it\'s",-3.500000})', "insert 0", "update 0"):
            self.assertIn(want, lines, r.stdout)
        self.assertEqual(sqlite3(db, "SELECT id, name, score FROM items ORDER BY id"),
                         "1|apple|2.5\n2|pear|\n3|it's|-3.5\n10|from lpc|0.5\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
