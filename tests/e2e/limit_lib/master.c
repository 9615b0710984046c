// Master of the evaluation-limit world: every player is a new /user; an
// error's report goes to the debug log.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Creator"; }
string author_file(string file) { return "Author"; }
string domain_file(string file) { return "Domain"; }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 1; }
object connect(int port) { return new("/user"); }
string error_handler(mapping err, int caught) {
  return sprintf("reported: %s", err["error"]);
}
