// An object with a variable of every kind, saved and restored by
// test/save_restore.c through the functions below.
inherit "/test/helpers/save/base";
// The nosave keeps scratch_value and this second variable named shared out of the save, so base's
// shared is the one written.
nosave inherit "/test/helpers/save/scratch";

class point {
  int x;
  string label;
}

int number;
float real;
string text;
mixed *list;
mapping map;
nosave int transient;
mixed zero;
object ob;
mixed cls;
nosave mixed *lost = ({});

void fill() {
  class point p = new(class point);
  p->x = -3;
  p->label = "p\"q";
  set_base(7, "base");
  set_scratch(99);
  number = -42;
  real = 1.5;
  // Holds a newline, a quote and a backslash, which must come back unchanged from the quoted form
  // in a save.
  text = "one\ntwo\"\\";
  list = ({ 1, "a", ({ 2.25 }), ([ "k" : 0 ]) });
  map = ([ "x" : ({ 1, 2 }) ]);
  transient = 5;
  zero = 0;
  ob = this_object();
  cls = p;
}

// Leaves transient, zero and scratch's variables alone: after fill and clear_all, query_transient
// still gives 5.
void clear_all() {
  set_base(0, 0);
  number = 0;
  real = 0.0;
  text = 0;
  list = 0;
  map = 0;
  ob = 0;
  cls = 0;
  lost = ({});
}

void set_number(int n) { number = n; }
void set_text(string s) { text = s; }
void set_list(mixed *l) { list = l; }
void set_real(float f) { real = f; }

// The base pair stays nested as element 0, so number is at index 1.
mixed *values() { return ({ base_values(), number, real, text, list, map, zero, ob, cls }); }
int query_transient() { return transient; }
mixed query_text() { return text; }
mixed query_number() { return number; }
mixed query_list() { return list; }
mixed query_real() { return real; }
mixed *query_lost() { return lost; }
// Tells a plain 0 from an undefined one, which a comparison with 0 cannot.
int zero_is_undefined() { return undefinedp(zero); }
int number_is_undefined() { return undefinedp(number); }

// Stores the name first, the reverse of the argument order.
void restore_lost_variable(mixed value, string name) { lost += ({ ({ name, value }) }); }

// The master refuses this object reads of this one file.
nosave string refused_read;
void refuse_read_of(string file) { refused_read = file; }
// Until refuse_read_of is called refused_read is 0, which equals no file name, so nothing is
// refused.
int refuse_reads(string file) { return file == refused_read; }

int do_save(string file, int flags) { return save_object(file, flags); }
int do_save1(string file) { return save_object(file); }
mixed do_save_text(int zeros) { return save_object(zeros); }
int do_restore(string file, int keep) { return restore_object(file, keep); }
int do_restore1(string file) { return restore_object(file); }
void do_restore_text(string text, int keep) { restore_from_string(text, keep); }
