// Master of the LPC socket tests: every connection gets a new control object
// (/ctl).  valid_socket allows everything unless a test turned refusals on;
// the last request is kept for the tests to read.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Sock"; }
string author_file(string file) { return "Sock"; }
string domain_file(string file) { return "Sock"; }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 1; }
string *epilog(int load_empty) { return ({}); }
void preload(string file) {}

private int refusing;
private mixed *last_request;

void set_refusing(int on) { refusing = on; }
mixed *query_last_request() { return last_request; }

int valid_socket(object who, string what, mixed *info) {
  last_request = ({ what, info });
  return !refusing;
}

int valid_database(object ob, string action, mixed *info) { return 1; }

object connect(int port) { return clone_object("/ctl"); }

mixed error_handler(mapping err, int caught) {
  if (caught) return 0;
  return sprintf("%s", err["error"]);
}
