// Master object of the LPC benchmark world.
//
// One benchmark per start:
//     driver bench.cfg "-ffib 27"
// The "flag" apply loads /bench/<name>, calls its prepare(size) if it has
// one, then its run(size), and prints
//     BENCH <name> <checksum> <nanoseconds or -1>
// then shuts the driver down.  The time is the CPU time of the process over
// run() alone, read from rusage(), the clock the Lua twins read too
// (os.clock), so a loaded machine stretches neither side; without rusage()
// it is -1 and the runner takes the CPU time of the whole process less that
// of a run at size 1.  "-fempty" only starts and stops, which is how the
// start-up is measured.  "-f<name> <size> build" does everything but run():
// the runner subtracts its instructions, so the count is of run() alone.
//
// A program whose work runs in the main loop (call-outs, heart beats) has
// start(size) instead of run(size): when start answers nonzero the driver
// goes on into its main loop, and the program prints its BENCH line itself
// and shuts the driver down when its work is done.

string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Bench"; }
string author_file(string file) { return "Bench"; }
string domain_file(string file) { return "Bench"; }

int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 1; }
int valid_seteuid(object ob, string euid) { return 1; }
mixed inherit_program(string file, string name, int private_inherit) { return name; }

string *epilog(int load_empty) { return ({}); }

// "/bench/beater/<n>": one more object of the heart beat benchmark's one
// program.  The copy loaded here takes the asked name, which frees the
// program's own name for the next one.
object compile_object(string name) {
  if (name[0..13] == "/bench/beater/") return load_object("/bench/helper/beater");
  return 0;
}
void preload(string file) { load_object(file); }
// A connection (run_overwrite_stream.py) is one player of that benchmark.
object connect(int port) { return clone_object("/bench/helper/overwrite_player"); }

// The parser benchmark's words that rules may use, and its error answers.
string *parse_command_prepos_list() { return ({ "in", "on", "at", "from", "to" }); }
mixed parser_error_message(int kind, object ob, mixed arg, int flag) { return kind; }

mixed error_handler(mapping err, int caught) {
  if (caught) return 0;
  return sprintf("%s%s:%d\n", err["error"], err["file"] || "?", err["line"]);
}

private void fail(string what, mixed err) {
  debug_message(sprintf("BENCH-ERROR %s: %O", what, err));
  shutdown(1);
}

// CPU milliseconds used by the process so far; -1 without rusage().
private int cpu_ms() {
  mapping usage;
  if (catch(usage = rusage()) || !mapp(usage) || !sizeof(usage)) return -1;
  return usage["utime"] + usage["stime"];
}

int flag(string arg) {
  string name, *words;
  int size, t0, t1, timed;
  object ob;
  mixed result, err;

  if (arg == "empty") {
    shutdown(0);
    return 1;
  }
  words = explode(arg, " ");
  if (sizeof(words) < 2 || sizeof(words) > 3 || (size = to_int(words[1])) <= 0 ||
      (sizeof(words) == 3 && words[2] != "build")) {
    fail("bad argument, want \"<name> <size> [build]\"", arg);
    return 1;
  }
  name = words[0];
  err = catch(ob = load_object("/bench/" + name));
  if (err || !ob) {
    fail(name + ": cannot load", err);
    return 1;
  }
  // Set-up a benchmark needs (its prepare(size), when it has one) stays
  // outside the timing, as the Lua programs build theirs outside.
  err = catch(ob->prepare(size));
  if (err) {
    fail(name + ": prepare failed", err);
    return 1;
  }
  err = catch(result = ob->start(size));
  if (err) {
    fail(name + ": start failed", err);
    return 1;
  }
  if (result) return 1;
  if (sizeof(words) == 3) {
    debug_message(sprintf("BENCH %s 0 -1", name));
    shutdown(0);
    return 1;
  }
  t0 = cpu_ms();
  timed = t0 >= 0;
  err = catch(result = ob->run(size));
  if (timed) t1 = cpu_ms();
  if (err) {
    fail(name + ": run failed", err);
    return 1;
  }
  debug_message(sprintf("BENCH %s %d %d", name, result, timed ? (t1 - t0) * 1000000 : -1));
  shutdown(0);
  return 1;
}
