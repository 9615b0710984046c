// Master object of the shell's test world: every uid is "Root", errors are
// kept quiet (the shell prints them itself), and one preload is named.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string name) { return "Root"; }
string author_file(string name) { return "Root"; }
string domain_file(string name) { return "Root"; }
mixed *epilog(int load_empty) { return ({ "/preloaded", 42 }); }
void preload(string file) { load_object(file); }
void error_handler(mapping err, int caught) { }
int valid_read(string path, mixed ob, string fun) { return 1; }
int valid_write(string path, mixed ob, string fun) { return 1; }
