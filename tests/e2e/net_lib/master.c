// Master of the connection tests: every connection gets the next free user
// object /u/1 .. /u/20; a connection on a port above 60000 is refused.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Net"; }
string author_file(string file) { return "Net"; }
string domain_file(string file) { return "Net"; }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 0; }
string *epilog(int load_empty) { return ({}); }
void preload(string file) {}

private int next_user;

object connect(int port) {
  debug_message(sprintf("connect on %d", port));
  if (port > 60000) return 0;
  return load_object("/u/" + (++next_user));
}

void net_dead() { debug_message("master net_dead"); }

mixed error_handler(mapping err, int caught) {
  if (caught) return 0;
  return sprintf("%s", err["error"]);
}
