// Declares names twice: shared in both inherited programs, base_count again
// after the inherit that has it, and twice twice in this file.  Both shared
// variables are saved, each to its own line; of a name this file declares
// again only the first is saved, the other keeping its value across a
// restore.
inherit "/test/helpers/save/base";
inherit "/test/helpers/save/labelled";

int base_count;
int twice = 1;
int twice = 2;

void set_own(int count, int second) {
  base_count = count;
  twice = second;
}
mixed *own_values() { return ({ base_count, twice }); }

int do_save(string file) { return save_object(file); }
int do_restore(string file) { return restore_object(file); }
