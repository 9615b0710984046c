// Master of the line-editor tests: every connection gets a user object; an
// editor buffer left open when its user goes is saved where /save_to.txt
// says (or in /dead.ed when that file is missing; "\0" there stands for a
// NUL byte).  The relative name "nul.txt" is answered with a name holding a
// NUL byte.
string get_root_uid() { return "Root"; }
string get_bb_uid() { return "Backbone"; }
string creator_file(string file) { return "Ed"; }
string author_file(string file) { return "Ed"; }
string domain_file(string file) { return "Ed"; }
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 1; }
string *epilog(int load_empty) { return ({}); }
void preload(string file) {}

object connect(int port) { return clone_object("/user"); }

// The editor's saved options live in /setup.txt.
int retrieve_ed_setup(object who) {
  string text = read_file("/setup.txt");
  return text ? to_int(text) : 0;
}
int save_ed_setup(object who, int code) { return write_file("/setup.txt", "" + code, 1); }
string make_path_absolute(string file) { return file == "nul.txt" ? "/copy.txt\0/../x" : "/" + file; }

string get_save_file_name(string file, object who) {
  string to = read_file("/save_to.txt");
  debug_message(sprintf("get_save_file_name %s", file));
  return to ? replace_string(replace_string(to, "\n", ""), "\\0", "\0") : "/dead.ed";
}

mixed error_handler(mapping err, int caught) {
  if (caught) return 0;
  return sprintf("%s", err["error"]);
}
