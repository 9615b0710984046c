// Master of the overwrite-stream benchmark: every connection gets a player
// that may write anywhere in the world.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Bench"; }
string author_file(string file) { return "Bench"; }
string domain_file(string file) { return "Bench"; }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 1; }
object connect(int port) { return clone_object("/player"); }
