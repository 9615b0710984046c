// Master object of the shell's test world: every uid is "Root", errors are
// kept quiet (the shell prints them itself), one preload is named, and
// files, databases and foreign functions are open to every snippet.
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
int valid_database(object ob, string action, mixed *info) { return 1; }
int valid_ffi(string operation, mixed value, object who) { return 1; }
