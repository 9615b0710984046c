// A handler whose rules reach the master's remote livings, and one whose
// can_ function removes its own verb while the parser walks its rules.
#define LOG "/test/helpers/parser/log"

void create() {
  parse_init();
  parse_add_rule("tell", "LIV STR");
  parse_add_rule("sneeze", "");
}
int livings_are_remote() { return 1; }
int can_tell_liv_str(mixed a, string s, string na, string ns) { return 1; }
void do_tell_liv_str(mixed a, string s, string na, string ns) { LOG->add(({ "do_tell_liv_str", a, s })); }
int can_sneeze() {
  parse_remove("sneeze");
  return 1;
}
void do_sneeze() { LOG->add(({ "do_sneeze" })); }
