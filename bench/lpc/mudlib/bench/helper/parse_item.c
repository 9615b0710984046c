// A thing of the parser benchmark: a noun and its plural, adjectives, and
// answers for the verbs of the benchmark's sentences.
string *ids, *plurals, *adjectives;
int open;

void create() { parse_init(); }
void setup(string *i, string *a, int is_open) {
  ids = i;
  plurals = map(i, (: $1 + "s" :));
  adjectives = a;
  open = is_open;
}
void move_into(object dest) { move_object(dest); }

string *parse_command_id_list() { return ids; }
string *parse_command_plural_id_list() { return plurals; }
string *parse_command_adjectiv_id_list() { return adjectives; }
int inventory_visible() { return open; }
int inventory_accessible() { return open; }

int direct_get_obj(object ob, string name) { return 1; }
int direct_look_at_obj(object ob, string name) { return 1; }
int direct_put_obj_in_obj(object a, object b, string na, string nb) { return 1; }
int indirect_put_obj_in_obj(object a, object b, string na, string nb) { return 1; }
