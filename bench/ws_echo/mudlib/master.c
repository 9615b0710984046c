// Master of the WebSocket command benchmark: every connection gets its own
// echo object.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Bench"; }
string author_file(string file) { return "Bench"; }
string domain_file(string file) { return "Bench"; }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 0; }
string *epilog(int load_empty) { return ({}); }
void preload(string file) {}

object connect(int port) { return clone_object("/echo"); }
