// A thing for the sentence tests: its names, whether it is living, whether
// its contents show and can be reached, and its answers to the parser.
#define LOG "/test/helpers/parser/log"

string *ids = ({}), *plurals = ({}), *adjs = ({});
int living, visible, accessible;
mixed get_answer = 1;

void create() { parse_init(); }

object setup(string *i, string *p, string *a) {
  ids = i;
  plurals = p;
  adjs = a;
  // Has to follow the assignments: the parser caches names, and would otherwise go on matching the
  // old lists.
  parse_refresh();
  return this_object();
}
// living, contents visible, contents accessible
object set_flags(int l, int v, int acc) {
  living = l;
  visible = v;
  accessible = acc;
  parse_refresh();
  return this_object();
}
// Needs no parse_refresh, since direct_get_obj reads the value afresh on each call.
void set_get_answer(mixed a) { get_answer = a; }
void move(mixed dest) { move_object(dest); }

string *parse_command_id_list() { return ids; }
string *parse_command_plural_id_list() { return plurals; }
string *parse_command_adjectiv_id_list() { return adjs; }
int is_living() { return living; }
int inventory_visible() { return visible; }
int inventory_accessible() { return accessible; }
// Needs a setup with at least one id first, because the initial empty list has no element 0.
string the_short() { return "the " + ids[0]; }

mixed direct_get_obj(mixed ob, string name) {
  LOG->add(({ "direct_get_obj", ob, name }));
  if (get_answer == "recurse") {
    // Starts a parse inside the parser's own callback. The catch turns an error into a value for
    // the log, so the outer parse still gets its 1.
    LOG->add(catch(parse_sentence("get sword")));
    return 1;
  }
  return get_answer;
}
int direct_put_obj_in_obj(mixed a, mixed b, string na, string nb) {
  LOG->add(({ "direct_put_obj_in_obj", a, b, na, nb }));
  return 1;
}
int indirect_put_obj_in_obj(mixed a, mixed b, string na, string nb) {
  LOG->add(({ "indirect_put_obj_in_obj", a, b, na, nb }));
  // The container's side of the answer: after set_flags(0, 1, 0) the call is logged and refused
  // with 0, while direct_put_obj_in_obj returns 1 whatever the flags.
  return accessible;
}
int direct_look_at_obj(mixed ob, string name) { return 1; }
int direct_pat_liv(mixed ob, string name) { return 1; }
int direct_drop_obj(mixed ob, string name) { return 1; }
int direct_verb_obj(string verb, mixed ob, string tverb, string name) { return 1; }
int direct_smell_obj(mixed ob, string name) { return 1; }
int direct_tell_liv_str(mixed a, string s, string na, string ns) { return 1; }
