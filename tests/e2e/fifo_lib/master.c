// Master of the special-file tests: every connection gets a new /user, and
// every file may be read and written.  test_special_files.py puts FIFOs at
// /data/fifo, fifo.c, fifo.h and fifo.o and a plain file at /data/plain.txt
// before it sends commands.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Tester"; }
string author_file(string file) { return "Tester"; }
string domain_file(string file) { return "Tests"; }
string *epilog(int load_empty) { return ({}); }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 1; }

object connect(int port) { return new("/user"); }

mixed error_handler(mapping err, int caught) {
  if (caught) return 0;
  return sprintf("%s", err["error"]);
}
