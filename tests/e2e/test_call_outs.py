"""Call-outs and heart beats in a running driver: a preloaded object schedules
call-outs by game tick and by wall clock, switches heart beats on and off,
removes some call-outs and destructs an object with a call-out pending, then
reports what ran in which order and shuts the driver down."""

import json
import os
import subprocess
import tempfile
import unittest

DRIVER = os.environ.get("DRIVER", "driver")
TIMEOUT = 30

# 10 ms ticks and a heart beat cycle every tick: a delay of 0.01 s is one tick.
CONFIG = """\
name : Timing Test
mudlib directory : lib
log directory : /logs
include directories : /include
master file : /master
debug log file : driver.log
gametick msec : 10
heartbeat interval msec : 10
mudlib error handler : 0
"""

MASTER = """\
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Root"; }
string *epilog(int load_empty) { return ({ "/clock" }); }
void preload(string file) { load_object(file); }
"""

CLOCK = r"""
string *log = ({});
int beats;

void mark(string what) { log += ({ what }); }
void mark_arg(string what, mixed arg) { log += ({ sprintf("%s:%O", what, arg) }); }
void fail() { error("planned failure\n"); }

void heart_beat() {
  log += ({ "hb" + (++beats) });
  if (beats == 3) set_heart_beat(0);
}

void sweep() { reclaim_objects(); }
void check_replaced() {
  log += ({ sprintf("own:%d/value:%d", "/replaced"->own(), "/replaced"->query_value()) });
}

void finish() {
  log += ({ "never:" + find_call_out("never") });
  debug_message("ran: " + implode(log, ","));
  trace_end();
  shutdown(3);
}

void create() {
  object victim;
  // Records the run's LPC calls into trace.json until finish() ends it.
  trace_start("trace.json", 30);
  set_heart_beat(1);
  load_object("/failing");
  load_object("/slow");
  call_out("mark", 0.03, "c3");
  call_out("mark", 0.01, "c1");
  call_out("mark", 0, "c0");
  remove_call_out(call_out("mark", 0.02, "removed"));
  call_out((: mark, "fp2" :), 0.02);
  call_out("mark", 0.02, "c2");
  // Its call-out stays pending and is dropped when it comes due.
  victim = load_object("/victim");
  victim->arm();
  call_out("mark_arg", 0.04, "arg", victim);
  destruct(victim);
  call_out("mark", 0.05, "before");
  call_out("fail", 0.05);
  call_out("mark", 0.05, "after");
  call_out_walltime("mark", 0.05, "wall");
  // The replacement waits for the sweep that reclaim_objects queues.
  load_object("/replaced");
  check_replaced();
  call_out("sweep", 0.06);
  call_out("check_replaced", 0.07);
  call_out("never", 1000);
  call_out_walltime("never_wall", 1000);
  call_out("finish", 0.2);
}
"""

VICTIM = """\
void boom() { "/clock"->mark("boom"); }
void arm() { call_out("boom", 0.01); }
"""

# Its error switches its heart beat off: the driver handles errors here.
FAILING = """\
void create() { set_heart_beat(1); }
void heart_beat() { "/clock"->mark("failing"); error("heart attack\\n"); }
"""

SLOW = """\
int n;
void create() { set_heart_beat(2); }
void heart_beat() { if (++n <= 2) "/clock"->mark("slow"); }
"""

OTHER = "int a, b;\n"
BASE = """\
int value;
void create() { value = 42; }
int query_value() { return value; }
"""
# Its own program goes; the variables of /base move down past those of /other.
REPLACED = """\
inherit "/other";
inherit "/base";
int own() { return 1; }
void create() { base::create(); a = 1; replace_program("base"); }
"""


class CallOutsInTheMainLoop(unittest.TestCase):
    def test_what_fires_and_in_which_order(self):
        with tempfile.TemporaryDirectory(prefix="call_outs.") as scratch:
            lib = os.path.join(scratch, "lib")
            os.mkdir(lib)
            os.mkdir(os.path.join(scratch, "logs"))
            with open(os.path.join(scratch, "world.cfg"), "w") as f:
                f.write(CONFIG)
            for name, text in (("master", MASTER), ("clock", CLOCK), ("victim", VICTIM),
                               ("failing", FAILING), ("slow", SLOW), ("other", OTHER),
                               ("base", BASE), ("replaced", REPLACED)):
                with open(os.path.join(lib, name + ".c"), "w") as f:
                    f.write(text)
            r = subprocess.run([DRIVER, "world.cfg"], cwd=scratch, capture_output=True,
                               text=True, timeout=TIMEOUT)
            with open(os.path.join(lib, "trace.json"), encoding="utf-8") as f:
                events = json.load(f)
        out = r.stdout
        self.assertEqual(r.returncode, 3, out + r.stderr)
        ran = next((l[5:] for l in out.splitlines() if l.startswith("ran: ")), None)
        self.assertIsNotNone(ran, out)
        ran = ran.split(",")
        # The wall-clock call-out runs between ticks, at some point before the end.
        self.assertEqual(ran.count("wall"), 1, ran)
        ran.remove("wall")
        # Tick 0 runs what the preload queued for it before the first heart beat
        # cycle; each later cycle is queued at the start of the one before, so
        # it runs after the call-outs queued for its tick during start-up.
        self.assertEqual(ran, [
            "own:1/value:42",
            "c0", "hb1", "failing",
            "c1", "hb2", "slow",
            "fp2", "c2", "hb3",
            "c3", "slow",
            "arg:0",
            "before", "after", "own:0/value:42",
            "never:999",
        ])
        self.assertIn("planned failure", out)
        self.assertIn("Heart beat in /failing turned off.\n", out)
        # The shutdown drops both pending call-outs, "never" by tick and
        # "never_wall" by wall clock (whose timer it disarms).
        self.assertIn("clear_call_outs: 2 leftover callouts cleared.\n", out)
        # The trace holds the main thread's name and the calls of the run.
        self.assertEqual(events[0]["args"], {"name": "Zorvane Main"})
        names = {e["name"] for e in events}
        self.assertTrue(any(n.startswith("heart_beat") for n in names), names)
        self.assertTrue(any(n.startswith("finish") for n in names), names)


if __name__ == "__main__":
    unittest.main(verbosity=2)
