// Master of the endless-file tests: every connection gets a new /user, and
// every file may be read and written.  test_endless_files.py puts names
// under /data that link to /proc/self/pagemap and to a sparse file of a
// terabyte, and a compressed save that inflates to gigabytes, before it
// sends commands.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Tester"; }
string author_file(string file) { return "Tester"; }
string domain_file(string file) { return "Tests"; }
string *epilog(int load_empty) { return ({}); }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 1; }

object connect(int port) { return new("/user"); }

// /data/macro.h is given by its content: the name on disk links to
// /proc/self/pagemap, which a diagnostic then reads for the macro's line.
mixed include_file(string main, string current, string name) {
  if (name == "/data/macro.h") return ({ "#define BAD undefined_variable" });
  return name;
}

// The player whose row raised an error hears of it here.
void error_handler(mapping err, int caught) {
  if (caught) return;
  foreach (object u in users()) u->row_failed(err["error"]);
}
