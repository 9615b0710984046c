// The 20 verbs of the parser benchmark and the handler functions of the
// ones its sentences use.
int calls;

void create() {
  parse_init();
  // These 14 verbs share one rule form; put, look, give, throw, say and take below bring the total
  // to 20, while "get" gains two more rules.
  foreach (string verb in ({ "get", "drop", "wield", "wear", "remove", "open", "close", "read",
                             "light", "eat", "smell", "touch", "push", "pull" }))
    parse_add_rule(verb, "OBJ");
  parse_add_rule("get", "OBS");
  parse_add_rule("get", "OBJ from OBJ");
  parse_add_rule("put", "OBJ in OBJ");
  parse_add_rule("put", "OBJ on OBJ");
  // The empty rule matches a bare "look", which prepare() in parse_sentence.c sends to warm up the
  // parser.
  parse_add_rule("look", "");
  parse_add_rule("look", "at OBJ");
  parse_add_rule("look", "in OBJ");
  parse_add_rule("give", "OBJ to LIV");
  parse_add_rule("throw", "OBJ at OBJ");
  parse_add_rule("say", "STR");
  parse_add_rule("take", "OBJ from OBJ");
}

// The checksum adds this to the number of parses that returned 1. With 4 sentences all succeeding,
// that is 4 + 5 = 9, as the warm-up "look" is counted here too.
int query_calls() { return calls; }

int can_get_obj(object ob, string name) { return 1; }
int can_look() { return 1; }
int can_look_at_obj(object ob, string name) { return 1; }
int can_put_obj_in_obj(object a, object b, string na, string nb) { return 1; }
int can_say_str(string s, string name) { return 1; }

void do_get_obj(object ob, string name) { calls++; }
void do_look() { calls++; }
void do_look_at_obj(object ob, string name) { calls++; }
void do_put_obj_in_obj(object a, object b, string na, string nb) { calls++; }
void do_say_str(string s, string name) { calls++; }
