// Master of the disk tests.  The driver is started with "-f" naming a
// scenario; every result is printed on a line of its own and the last line
// ends the run.  The tests (disk_support.py) mount a small file system at
// /disk, put the old files there and the new texts under /src, and read
// the lines and the files.

string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Tester"; }
string author_file(string file) { return "Tester"; }
string domain_file(string file) { return "Tests"; }
string *epilog(int load_empty) { return ({}); }
// A player (/player) may not read or write the secret nor its save, under
// any case of their names (a volume may ignore case), and may read and
// write every other name, the temporary names of a careless replacement
// included.
int valid_read(string file, mixed who, string func) {
  if (file[0] == '/') file = file[1..];
  if (objectp(who) && base_name(who) == "/player" &&
      member_array(lower_case(file), ({ "disk/secret", "disk/save.o" })) >= 0)
    return 0;
  return 1;
}
int valid_write(string file, mixed who, string func) { return valid_read(file, who, func); }

private int pending;

private void say_line(string text) { debug_message(text); }

mixed error_handler(mapping err, int caught) {
  if (caught) return 0;
  return sprintf("%s%s:%d\n", err["error"], err["file"] || "?", err["line"]);
}

private void async_done(string name, mixed result) {
  say_line(sprintf("%s %O", name, result));
  if (--pending == 0) {
    say_line("done");
    shutdown(0);
  }
}

// Every efun that gives a file new text, once each.  On a full disk each
// fails and the old file stays; with room each succeeds in place.
void run_writes() {
  string text = read_file("/src/new.txt");
  buffer bytes = read_buffer("/src/new.txt");
  say_line(sprintf("new text %d", strlen(text)));
  say_line(sprintf("write_file %d", write_file("/disk/a.txt", text, 1)));
  say_line(sprintf("write_file gzip %d", write_file("/disk/b.gz", text, 3)));
  say_line(sprintf("write_file append %d", write_file("/disk/c.txt", text)));
  say_line(sprintf("write_bytes %d", write_bytes("/disk/d.txt", file_size("/disk/d.txt"), text)));
  say_line(sprintf("write_buffer %d", write_buffer("/disk/e.txt", file_size("/disk/e.txt") / 2, bytes)));
  say_line(sprintf("cp %d", cp("/src/new.txt", "/disk/f.txt")));
  say_line(sprintf("rename %d", rename("/src/mv.txt", "/disk/g.txt")));
  say_line(sprintf("compress_file %d", compress_file("/src/pack.txt", "/disk/h.gz")));
  say_line(sprintf("uncompress_file %d", uncompress_file("/src/unpack.gz", "/disk/i.txt")));
  pending = 3;
  async_write("/disk/j.txt", text, 1, (: async_done, "async_write" :));
  async_write("/disk/k.gz", text, 3, (: async_done, "async_write gzip" :));
  async_write("/disk/l.txt", text, 0, (: async_done, "async_write append" :));
}

// Whole-file replacements where writing over the old bytes would need
// more room than the disk has (holes, or blocks shared on a copy-on-write
// file system): each fails and leaves the old text.  (write_bytes of a
// text shorter than the file writes inside it, in place.)
void run_tight() {
  string text = read_file("/src/new.txt");
  say_line(sprintf("write_file %d", write_file("/disk/a.txt", text, 1)));
  say_line(sprintf("cp %d", cp("/src/new.txt", "/disk/c.txt")));
  pending = 1;
  async_write("/disk/d.txt", text, 1, (: async_done, "async_write" :));
}

// A large overwrite and a large save, which the test kills once
// "writing" is out.
void run_big() {
  string text = "a new line of the big text, the same each time\n";
  while (strlen(text) < 32 * 1024 * 1024) text += text;
  say_line("writing");
  say_line(sprintf("write_file %d", write_file("/disk/big.txt", text, 1)));
  object saver = load_object("/saver");
  saver->fill(100000);
  say_line("saving");
  say_line(sprintf("save_object %d", saver->save("/disk/big", 100000)));
  say_line("done");
  shutdown(0);
}

// The owner replaces /disk/secret on a worker and saves /disk/save over and
// over, while the player, refused both, writes the names beside them that
// a temporary could have: whatever the player does, the owner's text is
// what stands, and the player's own files stay the player's.
private string owner_text;
private object player;
private int attacks;  // rounds of the player's writes during the owner's

private int saves_bad;

private void secret_written(mixed result);

void run_gate() {
  owner_text = "the owner's text, a line the same each time\n";
  while (strlen(owner_text) < 32 * 1024 * 1024) owner_text += owner_text;
  player = new("/player");
  pending = 1;
  call_out("save_round", 0, 0);
}

// One save a call-out, while the player's asynchronous writes run; then
// rounds of the player's writes at every name it sees beside the secret
// while the owner's write runs on a worker.
void save_round(int round) {
  if (round == 100) {
    say_line(sprintf("saves bad %d", saves_bad));
    async_write("/disk/secret", owner_text, 1, (: secret_written :));
    for (int i = 0; i < 3000 && file_size("/disk/secret") != strlen(owner_text); i++) {
      attacks++;
      player->attack_names(({ "secret", "save.o", "mine" }));
    }
    return;
  }
  player->attack_save();
  pending += 2;
  if (!load_object("/saver")->save("/disk/save", 20000) || strsrch(read_file("/disk/save.o"), "EVIL") >= 0 ||
      read_file("/disk/save.o", 1, 1) != "#/saver.c\n")
    saves_bad++;
  call_out("save_round", 0, round + 1);
}

private int reads;  // texts of the owner's files the player read by other names

void read_by_player(string name) {
  reads++;
  say_line("read by the player: " + name);
}

private void secret_written(mixed result) {
  say_line(sprintf("async_write %O", result));
  say_line(sprintf("read by the player %d", reads));
  say_line(sprintf("attacked %d", attacks > 0));
  if (--pending == 0) {
    say_line("done");
    shutdown(0);
  }
}

void attack_done(mixed result) {
  if (--pending == 0) {
    say_line("done");
    shutdown(0);
  }
}

// A chain of links to a file: write_file through 40 of them reaches it,
// through 41 or 45 the open's own error is raised and no link changes.
// Then a save over a save with a second hard link (a backup), which keeps
// the old save.
void run_names() {
  foreach (int n in ({ 40, 41, 45 })) {
    mixed err = catch(say_line(sprintf("chain %d %d", n, write_file(sprintf("/disk/l%d", n), "new text\n", 1))));
    if (err) say_line(sprintf("chain %d error %s", n, replace_string(err, "\n", " ")));
  }
  say_line(sprintf("save_object linked %d", load_object("/saver")->save("/disk/keep", 3)));
  say_line("done");
  shutdown(0);
}

// The replacements that a volume without a free inode still allows: each
// writes in place.  A new file there fails as a write, never as a refusal.
void run_inodes() {
  say_line(sprintf("save_object %d", load_object("/saver")->save("/disk/keep", 3)));
  say_line(sprintf("write_file %d", write_file("/disk/old.txt", "new text\n", 1)));
  say_line(sprintf("write_bytes %d", write_bytes("/disk/old2.txt", 0, "new bytes, more than the old\n")));
  say_line(sprintf("cp %d", cp("/disk/keep.o", "/disk/old3.txt")));
  mixed err = catch(say_line(sprintf("write_file new %d", write_file("/disk/new.txt", "text\n", 1))));
  if (err) say_line("write_file new error " + err);
  pending = 1;
  async_write("/disk/old4.txt", "async text\n", 1, (: async_done, "async_write" :));
}

// Appends of 1 MB that fail for room, each beside 20 short appends that
// fit: every short line reported written stays.
void run_appends() {
  string big = "x";
  while (strlen(big) < 1024 * 1024) big += big;
  pending = 100;
  for (int round = 0; round < 100; round++) {
    async_write("/disk/log.txt", big, 0, (: async_done, "async_write" :));
    for (int k = 0; k < 20; k++)
      if (write_file("/disk/log.txt", sprintf("line %d %d\n", round, k)))
        say_line(sprintf("wrote %d %d", round, k));
  }
}

// Two names of one file given to the efuns that copy or move: nothing is
// done; then overwrites through a symbolic link and a hard link.
void run_links() {
  say_line(sprintf("cp %d", cp("/disk/a.txt", "/disk/a.link")));
  say_line(sprintf("cp hard %d", cp("/disk/a.txt", "/disk/a.hard")));
  say_line(sprintf("cp onto target %d", cp("/disk/a.link", "/disk/a.txt")));
  // rename moves the names themselves, as the system's rename does.
  say_line(sprintf("rename onto link %d", rename("/disk/r.txt", "/disk/r.link")));
  say_line(sprintf("rename onto target %d", rename("/disk/s.link", "/disk/s.txt")));
  say_line(sprintf("rename hard %d", rename("/disk/t.txt", "/disk/t.hard")));
  say_line(sprintf("rename across onto link %d", rename("/src/x.txt", "/disk/x.link")));
  say_line(sprintf("rename across onto target %d", rename("/disk/y.link", "/src/y.txt")));
  say_line(sprintf("rename across onto other link %d", rename("/src/v.txt", "/disk/v.link")));
  say_line(sprintf("rename across too big %d", rename("/src/big.txt", "/disk/z.link")));
  say_line("rename twice " + (catch(rename("/disk/a.txt", "/disk//a.txt")) || "no error"));
  say_line(sprintf("compress_file %d", compress_file("/disk/a.txt", "/disk/a.link")));
  say_line(sprintf("uncompress_file %d", uncompress_file("/disk/p.gz", "/disk/p.link")));
  say_line(sprintf("write_file link %d", write_file("/disk/w.link", "new text\n", 1)));
  say_line(sprintf("write_file hard %d", write_file("/disk/h.txt", "new text\n", 1)));
  say_line("done");
  shutdown(0);
}

// Copies of files that read on past their size, under an evaluation limit
// that copies of what such a file yields would run into (on a machine
// however loaded, copies of what its size says take far less).
void run_proc() {
  set_eval_limit(5000000);
  call_out("proc_copies", 0);
}

void proc_copies() {
  // Queued first: should the limit end this call-out, the run still ends.
  call_out("limit_stop", 0);
  say_line(sprintf("cp pagemap %d", cp("/src/pm", "/disk/pm_copy")));
  say_line(sprintf("compress_file pagemap %d", compress_file("/src/pm2", "/disk/pm2.gz")));
  say_line(sprintf("uncompress_file pagemap %d", uncompress_file("/src/pm.gz", "/disk/pm_plain")));
  set_eval_limit(1000000);
}

// A copy that the limit stops (its error cannot be caught): the existing
// output stays as it was.
void limit_stop() {
  call_out("finish", 0);
  say_line(sprintf("compress_file sparse %d", compress_file("/src/sparse", "/disk/old.gz")));
}

// A move across file systems onto a symbolic link, to a disk so slow that
// the limit stops the copy: the link is still there.
void run_stopped_move() {
  set_eval_limit(1000000);
  call_out("stopped_move", 0);
}

void stopped_move() {
  call_out("finish", 0);
  say_line(sprintf("rename stopped %d", rename("/src/x.txt", "/slow/x.link")));
}

void finish() {
  say_line("done");
  shutdown(0);
}

// Files made from others that are then removed, onto outputs with a second
// hard link, which take the text in place.
void run_made_onto_links() {
  say_line(sprintf("compress_file %d", compress_file("/src/pack.txt", "/disk/h.gz")));
  say_line(sprintf("uncompress_file %d", uncompress_file("/src/unpack.gz", "/disk/i.txt")));
  say_line(sprintf("rename %d", rename("/src/mv.txt", "/disk/g.txt")));
  finish();
}

// The same, each in an evaluation of its own under a limit that runs out
// while the output is written out (the test holds that write).
void run_made_out_of_time() {
  set_eval_limit(2000000);
  call_out("compress_out_of_time", 0);
}

void compress_out_of_time() {
  call_out("uncompress_out_of_time", 0);
  say_line(sprintf("compress_file %d", compress_file("/src/pack.txt", "/disk/h.gz")));
}

void uncompress_out_of_time() {
  call_out("rename_out_of_time", 0);
  say_line(sprintf("uncompress_file %d", uncompress_file("/src/unpack.gz", "/disk/i.txt")));
}

void rename_out_of_time() {
  call_out("finish", 0);
  say_line(sprintf("rename %d", rename("/src/mv.txt", "/disk/g.txt")));
}

// A text of count times line.
private string repeated(string line, int count) {
  string text = line;
  while (strlen(text) < strlen(line) * count) text += text;
  return text[0..strlen(line) * count - 1];
}

// The whole new text of a file with two names: /src/linked names the file
// and the count of lines, /src/line the line.
void run_linked() {
  string *how = explode(read_file("/src/linked"), " ");
  string text = repeated(read_file("/src/line"), to_int(how[1]));
  say_line(sprintf("write_file %d", write_file(how[0], text, 1)));
  say_line("done");
  shutdown(0);
}

// Two names of one file on a slow disk given whole texts at once, one on a
// worker and one by the main thread while the worker's runs.
void run_two_names() {
  pending = 1;
  async_write("/slow/h", repeated("a", 2 << 20), 1, (: async_done, "async_write" :));
  say_line(sprintf("write_file %d", write_file("/slow/h2", repeated("b", 3 << 20), 1)));
}

// The owner's replacement of the secret, which the test kills inside the
// exchange; then, in the next run, the player reads and copies every name
// beside the secret, under each spelling a volume that ignores case takes
// for it, before anything is written there, and the owner writes beside it.
void run_exchange() {
  string text = "the owner's text, a line the same each time\n";
  while (strlen(text) < 64 * 1024) text += text;
  say_line("writing");
  say_line(sprintf("write_file %d", write_file("/disk/secret", text, 1)));
  finish();
}

// Files made from others that are then removed: two beside their inputs,
// one moved from another volume.
void run_made_files() {
  say_line(sprintf("compress_file %d", compress_file("/disk/cmp")));
  say_line(sprintf("uncompress_file %d", uncompress_file("/disk/ucmp.gz")));
  say_line(sprintf("rename %d", rename("/src/mv.txt", "/disk/mv.txt")));
  finish();
}

// Replacements of files that had text, and files made from others that
// are then removed, which the test then cuts off as a power cut would,
// once the volume's journal has recorded them.
void run_power_cut() {
  foreach (string name in ({ "a.txt", "b.txt", "c.txt" }))
    say_line(sprintf("write_file %s %d", name, write_file("/disk/" + name, "new text of " + name + "\n", 1)));
  string text = "new bytes of w.txt\n";
  while (strlen(text) < file_size("/disk/w.txt")) text += text;
  say_line(sprintf("write_bytes %d", write_bytes("/disk/w.txt", 0, text)));
  say_line(sprintf("cp %d", cp("/src/new.txt", "/disk/p.txt")));
  say_line(sprintf("rename over %d", write_file("/disk/r.new", "new text of r.txt\n") &&
                                     rename("/disk/r.new", "/disk/r.txt") == 0));
  say_line(sprintf("rename over a link %d", write_file("/disk/l.new", "new text of l.txt\n") &&
                                            rename("/disk/l.new", "/disk/l.txt") == 0));
  say_line(sprintf("save_object %d", load_object("/saver")->save("/disk/save", 1000)));
  run_made_files();
}

// An overwrite, then a new file renamed over a file and over a link, each
// after a line naming it.
void run_write_outs() {
  say_line("overwrite");
  write_file("/disk/a.txt", "new text of a.txt\n", 1);
  say_line("rename over a file");
  write_file("/disk/r.new", "new text of r.txt\n");
  rename("/disk/r.new", "/disk/r.txt");
  say_line("rename over a link");
  write_file("/disk/l.new", "new text of l.txt\n");
  rename("/disk/l.new", "/disk/l.txt");
  finish();
}

// Two hundred objects saving over their saves round after round, each
// round's end a line, until the test cuts the power and kills the server.
private object *savers;

void savers_round(int round) {
  // Each round's save is longer than the last.
  for (int i = 0; i < sizeof(savers); i++) savers[i]->save("/disk/save" + i, 20 + round);
  say_line("round " + round);
  call_out("savers_round", 0, round + 1);
}

void run_save_rounds() {
  savers = allocate(200);
  for (int i = 0; i < sizeof(savers); i++) savers[i] = new("/saver");
  savers_round(1);
}

// Saves that change form: the test left each object an old save in the
// other form ("/disk/form<i>.o" for even i, "/disk/form<i>.o.gz" for odd),
// and the object now saves compressed (even) or plain (odd).
void run_form_changes() {
  int saved;
  for (int i = 0; i < 20; i++) saved += new("/saver")->save_own("/disk/form" + i, 30, i % 2 ? 0 : 2);
  say_line("form changes " + saved);
  finish();
}

// Forty objects saving over their own saves in three rounds, after the
// files "/disk/gone<i>" are removed; the test cuts at the line.
private void own_saves(string prefix) {
  object *obs = allocate(40);
  int saved, removed;
  for (int i = 0; i < sizeof(obs); i++) obs[i] = new("/saver");
  for (int round = 1; round <= 3; round++) {
    for (int i = 0; i < sizeof(obs); i++) saved += obs[i]->save_own(sprintf(prefix, i), 20 + round, 0);
    if (round == 1)
      for (int i = 0; i < sizeof(obs); i++) removed += rm("/disk/gone" + i);
  }
  say_line(sprintf("own saves %d removed %d", saved, removed));
  finish();
}
void run_own_saves() { own_saves("/disk/own%d"); }
void run_own_saves_in_directories() { own_saves("/disk/d%d/own"); }

// The text write_file gives the new file name.
private string new_file_text(string name) {
  return repeated("text of the new file " + name + ", with some more words to make it longer\n", 40);
}

// Rounds of saves over their own files, each freeing the old file's
// inode, then first saves, write_files (a whole text and an append) and
// directories at free names, then removals in the same directory; the
// test cuts at the line.
void run_new_names() {
  object *obs = allocate(30);
  int saved, made, removed;
  for (int i = 0; i < sizeof(obs); i++) obs[i] = new("/saver");
  for (int round = 1; round <= 3; round++) {
    for (int i = 0; i < sizeof(obs); i++) saved += obs[i]->save_own(sprintf("/disk/own%d", i), 20 + round, 0);
    for (int i = 0; i < 20; i++) {
      string name = sprintf("/disk/new%d_%d", round, i);
      made += new("/saver")->save_own(name, 20, 0);
      made += write_file(name + ".w", new_file_text(name + ".w"), 1);
      made += write_file(name + ".a", new_file_text(name + ".a"));
    }
    for (int i = 0; i < 3; i++) made += mkdir(sprintf("/disk/dir%d_%d", round, i));
    for (int i = 0; i < 10; i++) removed += rm(sprintf("/disk/gone%d", (round - 1) * 10 + i));
  }
  say_line(sprintf("new names saved %d made %d removed %d", saved, made, removed));
  finish();
}

// A file or directory made at a free name by each maker that writes its
// output out as it names it, while the test makes every write-out fail:
// each answers its failure, and no name stays.
void run_made_names_failing() {
  string text = read_file("/src/new.txt");
  buffer bytes = read_buffer("/src/new.txt");
  say_line(sprintf("save_object %d", new("/saver")->save_own("/disk/n_save", 20, 0)));
  say_line(sprintf("write_file %d", write_file("/disk/n_write", text, 1)));
  say_line(sprintf("write_file append %d", write_file("/disk/n_append", text)));
  say_line(sprintf("write_bytes %d", write_bytes("/disk/n_bytes", 0, text)));
  say_line(sprintf("write_buffer %d", write_buffer("/disk/n_buffer", 0, bytes)));
  say_line(sprintf("mkdir %d", mkdir("/disk/n_dir")));
  say_line(sprintf("cp %d", cp("/src/new.txt", "/disk/n_cp")));
  say_line(sprintf("rename %d", rename("/src/mv.txt", "/disk/n_mv")));
  say_line(sprintf("compress_file %d", compress_file("/src/pack.txt", "/disk/n_pack.gz")));
  say_line(sprintf("uncompress_file %d", uncompress_file("/src/unpack.gz", "/disk/n_unpack")));
  pending = 2;
  async_write("/disk/n_async", text, 1, (: async_done, "async_write" :));
  async_write("/disk/n_async_append", text, 0, (: async_done, "async_write append" :));
}

// Makers of new names that take a copy whose source then goes, with their
// last write-out failing (the test makes it fail): each must answer its
// failure and leave no new name; every source stays.
void run_last_steps_failing() {
  say_line(sprintf("rename %d", rename("/src/mv.txt", "/disk/n_mv")));
  say_line(sprintf("compress_file %d", compress_file("/src/pack.txt", "/disk/n_pack.gz")));
  say_line(sprintf("uncompress_file %d", uncompress_file("/src/unpack.gz", "/disk/n_unpack")));
  // A compressed save beside a plain one, which then goes.
  say_line(sprintf("save_object %d", new("/saver")->save_own("/disk/n_form", 20, 2)));
  finish();
}

// A new name whose write-out fails, taken back while another program puts
// its own entry there (the test times it).
void run_race_write_file() {
  say_line(sprintf("write_file %d", write_file("/disk/r_name", "the server's text\n", 1)));
  finish();
}
void run_race_move() {
  say_line(sprintf("rename %d", rename("/src/mv.txt", "/disk/r_name")));
  finish();
}
void run_race_mkdir() {
  say_line(sprintf("mkdir %d", mkdir("/disk/r_name")));
  finish();
}
void run_race_mkdir_in_sub() {
  say_line(sprintf("mkdir %d", mkdir("/disk/sub/r_name")));
  finish();
}

// Replacements, saves and directories made and removed in /disk/busy,
// rounds of them in each execution, until the test puts /disk/stop (or
// 50,000 rounds are done), while the test lists the directory from other
// processes: the calls that failed counted, and said at the end.
private int busy_rounds, busy_failures;
private object busy_saver;

void busy_round_batch() {
  for (int i = 0; i < 10; i++) {
    string d = "/disk/busy/d" + busy_rounds++;
    busy_failures += !write_file("/disk/busy/w", repeated("a line of the busy file\n", 200), 1);
    busy_failures += !busy_saver->save("/disk/busy/save", 20 + busy_rounds % 7);
    busy_failures += !mkdir(d) || !rmdir(d);
  }
  if (file_size("/disk/stop") >= 0 || busy_rounds >= 50000) {
    say_line(sprintf("busy rounds %d failures %d", busy_rounds, busy_failures));
    finish();
    return;
  }
  call_out("busy_round_batch", 0);
}

void run_busy() {
  busy_saver = new("/saver");
  say_line("busy");
  busy_round_batch();
}

// Lists /disk/busy until a listing shows a temporary's name (the first
// such listing sweeps the directory) or 20,000 listings show none, then
// tries to remove it (which sweeps it where no listing did): the wall
// clock as this process reads it, and what it saw.
void run_look_at_busy() {
  int looked, seen;
  for (looked = 1; looked <= 20000 && !seen; looked++)
    foreach (string n in get_dir("/disk/busy/") || ({}))
      if (strsrch(n, ".tmp.") >= 0) seen = 1;
  say_line(sprintf("clock %d listings %d saw %d rmdir %d", time(), looked - 1, seen, rmdir("/disk/busy")));
  finish();
}

// A run that has looked at /disk/d (a save there, and a listing), while
// other processes are killed leaving names there: once the test puts
// /disk/go, it removes each name the file gives (rmdir for one ending in
// "/"), lists /disk/d (by async_getdir where the file says "async"),
// removes each name listed, and then /disk/d: every answer said.
void run_leftovers_met_later() {
  say_line(sprintf("saved %d listed %d", new("/saver")->save("/disk/d/kept", 20), sizeof(get_dir("/disk/d/"))));
  say_line("looked");
  call_out("leftovers_when_told", 0);
}

void remove_listed(string *names);

void leftovers_when_told() {
  string *told;
  // Polled with a delay: the killed runs may take long on a busy machine,
  // and a chain of zero-delay call-outs meets its nesting limit.
  if (file_size("/disk/go") < 0) {
    call_out("leftovers_when_told", 0.05);
    return;
  }
  told = explode(read_file("/disk/go"), "\n");
  foreach (string n in told - ({ "async" })) {
    if (n[<1] == '/')
      say_line(sprintf("rmdir %s %d", n, rmdir("/disk/d/" + n[0..<2])));
    else
      say_line(sprintf("rm %s %d", n, rm("/disk/d/" + n)));
  }
  if (member_array("async", told) >= 0)
    async_getdir("/disk/d/", (: remove_listed :));
  else
    remove_listed(get_dir("/disk/d/"));
}

void remove_listed(string *names) {
  say_line("listing " + implode(sort_array(names, 1), ","));
  foreach (string n in names) say_line(sprintf("rm %s %d", n, rm("/disk/d/" + n)));
  say_line(sprintf("rmdir /disk/d %d", rmdir("/disk/d")));
  finish();
}

// What LPC code finds after a killed run: the listing of /disk, or the
// removal of /disk/sub.
void run_list_disk() {
  say_line("listing " + implode(get_dir("/disk/"), ","));
  finish();
}
void run_remove_sub() {
  say_line(sprintf("rmdir %d", rmdir("/disk/sub")));
  finish();
}

// Makers at free names whose writes the test makes fail (on a volume that
// refuses a rename that replaces nothing).
void run_made_names_refusing() {
  say_line(sprintf("write_bytes %d", write_bytes("/disk/n_bytes", 4, "bytes at four\n")));
  say_line(sprintf("write_buffer %d", write_buffer("/disk/n_buffer", 8, read_buffer("/src/new.txt"))));
  say_line(sprintf("write_file append %d", write_file("/disk/n_append", read_file("/src/new.txt"))));
  finish();
}
// Directories made, then files written at free names, three of each.
void run_mkdirs() {
  for (int i = 0; i < 3; i++) say_line(sprintf("mkdir m%d %d", i, mkdir(sprintf("/disk/m%d", i))));
  for (int i = 0; i < 3; i++)
    say_line(sprintf("write_file f%d %d", i, write_file(sprintf("/disk/f%d", i), "text\n", 1)));
  finish();
}

// Rounds of a save over its own file, each freeing the old file's inode,
// then a move from another volume onto a symbolic link that fails for want
// of room, one onto another link that goes through, and a removal in the
// same directory; the test cuts at the line.
void run_moves_onto_links() {
  object alice = new("/saver");
  int failed, moved, removed;
  for (int i = 0; i < 8; i++) {
    for (int round = 1; round <= 4; round++) alice->save_own("/disk/alice", 20 + 4 * i + round, 0);
    failed += rename("/src/big", sprintf("/disk/ln%d", i));
    moved += !rename(sprintf("/src/small%d", i), sprintf("/disk/sl%d", i));
    removed += rm(sprintf("/disk/gone%d", i));
  }
  say_line(sprintf("moves failed %d moved %d removed %d", failed, moved, removed));
  finish();
}

// A move from another volume onto a symbolic link (the test may make its
// last write-outs fail).
void run_move_onto_link() {
  say_line(sprintf("rename %d", rename("/src/mv.txt", "/disk/ln")));
  finish();
}

void run_look() {
  new("/player")->look_names(({ "secret" }));
  say_line(sprintf("read by the player %d", reads));
  say_line(sprintf("write_file %d", write_file("/disk/other", "other text\n", 1)));
  finish();
}

int flag(string what) {
  mixed err = catch(call_other(this_object(), "run_" + what));
  if (err) {
    say_line(sprintf("scenario failed: %O", err));
    shutdown(1);
  }
  return 1;
}

// A connection is a new user (user.c).
object connect(int port) { return new("/user"); }
