"""Destructed objects are released at the end of the main-loop turn once
many of them wait, or once what they hold is large, rather than at the
periodic sweep minutes later; an object destructed inside its own call still
reads its variables until that call is over."""

import os
import subprocess
import tempfile
import unittest

DRIVER = os.environ.get("DRIVER", "driver")
# Only a guard against a hang: the world stops itself once the sweep is
# seen.  A sanitizer build takes a minute and more for it on a loaded
# machine beside another program's large write (a tenth of that quiet).
TIMEOUT = 600

CONFIG = """\
name : Sweep Test
mudlib directory : lib
log directory : /logs
include directories : /include
master file : /master
debug log file : driver.log
gametick msec : 10
"""

MASTER = """\
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Root"; }
string *epilog(int load_empty) { return ({ "/churn" }); }
void preload(string file) { load_object(file); }
"""

# Every holder holds `shared`: its reference count tells how many destructed
# holders still wait for the sweep.
CHURN = r"""
mixed *shared = ({ "shared" });
string *log = ({});

private void note(string what) { log += ({ what + " " + (refs(shared) - 1) }); }

// Many small objects, then one that destructs itself within its own call.
void many() {
  object last;
  for (int i = 0; i < 12000; i++) {
    object ob = clone_object("/holder");
    ob->hold(shared, "");
    destruct(ob);
  }
  note("many queued");
  last = clone_object("/holder");
  last->hold(shared, "");
  log += ({ "own call " + sizeof(last->leave_and_read()) });
  call_out("few_big", 0.05);
}

// Few objects that hold much: 80 strings of a million bytes.
void few_big() {
  note("many later");
  for (int i = 0; i < 80; i++) {
    object ob = clone_object("/holder");
    ob->hold(shared, repeat_string(sprintf("%c", 'a' + i % 26), 1000000));
    destruct(ob);
  }
  note("big queued");
  call_out("finish", 0.05);
}

void finish() {
  note("big later");
  debug_message("sweep: " + implode(log, ","));
  shutdown(0);
}

void create() { call_out("many", 0.01); }
"""

HOLDER = """\
mixed *held;
string text;
void hold(mixed *v, string t) { held = v; text = t; }
mixed *leave_and_read() {
  destruct(this_object());
  return held;
}
"""


class EarlySweep(unittest.TestCase):
    def test_destructed_objects_go_at_the_end_of_the_turn(self):
        with tempfile.TemporaryDirectory(prefix="sweep.") as scratch:
            lib = os.path.join(scratch, "lib")
            os.mkdir(lib)
            os.mkdir(os.path.join(scratch, "logs"))
            with open(os.path.join(scratch, "world.cfg"), "w") as f:
                f.write(CONFIG)
            for name, text in (("master", MASTER), ("churn", CHURN), ("holder", HOLDER)):
                with open(os.path.join(lib, name + ".c"), "w") as f:
                    f.write(text)
            r = subprocess.run([DRIVER, "world.cfg"], cwd=scratch, capture_output=True,
                               text=True, timeout=TIMEOUT)
        out = r.stdout + r.stderr
        self.assertEqual(r.returncode, 0, out)
        line = next((l for l in r.stdout.splitlines() if l.startswith("sweep: ")), None)
        self.assertIsNotNone(line, out)
        seen = dict(part.rsplit(" ", 1) for part in line[len("sweep: "):].split(","))
        counts = {k: int(v) for k, v in seen.items()}
        # Within the turn they all wait; the holder's own call reads its
        # variable after its destruct.
        self.assertEqual(counts["many queued"], 12000, line)
        self.assertEqual(counts["own call"], 1, line)
        self.assertEqual(counts["big queued"], 80, line)
        # By the next turns they are gone, long before the periodic sweep.
        self.assertEqual(counts["many later"], 0, line)
        self.assertEqual(counts["big later"], 0, line)


if __name__ == "__main__":
    unittest.main(verbosity=2)
