// Save and restore calls for the objects that inherit it; it has no
// variables, so it leaves their save layout alone.
int do_save(string file) { return save_object(file); }
int do_restore(string file, int keep) { return restore_object(file, keep); }
string do_save_text() { return save_object(); }
void do_restore_text(string text, int keep) { restore_from_string(text, keep); }
