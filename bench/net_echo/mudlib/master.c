// Master of the line-echo benchmark: every connection gets its own echo
// object.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Bench"; }
string author_file(string file) { return "Bench"; }
string domain_file(string file) { return "Bench"; }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 0; }
// With /sock_port.h present the LPC socket echo server runs too.
string *epilog(int load_empty) { return file_size("/sock_port.h") > 0 ? ({ "/sock_echo" }) : ({}); }
void preload(string file) { load_object(file); }

int valid_socket(object who, string what, mixed *info) { return 1; }

object connect(int port) { return clone_object("/echo"); }
