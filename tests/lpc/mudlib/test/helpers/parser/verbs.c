// The verb handler of the sentence tests: every can_ and do_ call is
// logged with its arguments; the do_ forms differ by verb so that each
// naming form is the first one found for some verb.
#define LOG "/test/helpers/parser/log"

void create() {
  parse_init();
  parse_add_rule("get", "OBJ");
  parse_add_rule("get", "OBS");
  parse_add_rule("take", "OBJ");
  parse_add_rule("put", "OBJ in OBJ");
  parse_add_rule("look", "at OBJ");
  parse_add_rule("wave", "WRD");
  parse_add_rule("say", "STR");
  parse_add_rule("pat", "LIV");
  parse_add_rule("drop", "OBJ");
  parse_add_rule("pick up", "OBJ");
  parse_add_rule("jump", "");
  parse_add_rule("chant", "STR");
  parse_add_rule("chant", "STR STR");
  parse_add_rule("kick", "OBJ");
}

int note(mixed *call) {
  LOG->add(call);
  return 1;
}

int can_get_obj(mixed a, string n) { return note(({ "can_get_obj", a, n })); }
int can_get_obs(mixed a, string n) { return note(({ "can_get_obs", a, n })); }
int can_take_obj(mixed a, string n) { return 1; }
int can_put_obj_in_obj(mixed a, mixed b, string na, string nb) {
  return note(({ "can_put_obj_in_obj", a, b, na, nb }));
}
int can_look_at_obj(mixed a, string n) { return 1; }
int can_wave_wrd(string w, string n) { return 1; }
int can_say_str(string s, string n) { return 1; }
int can_pat_liv(mixed a, string n) { return 1; }
int can_drop_obj(mixed a, string n) { return 1; }
int can_kick_obj(mixed a, string n) { return 1; }
// "pick up" has a blank, so only the forms named "verb" can answer for it.
int can_verb_obj(string verb, mixed a, string tverb, string n) { return 1; }
// jump is refused with a message of its own.
mixed can_jump() { return "You are too tired.\n"; }
// chant is refused with the parser's own message, so every way of cutting
// the words into pieces is asked.
int can_chant_str(string s, string n) {
  note(({ "can_chant_str", s, n }));
  return 0;
}
int can_chant_str_str(string a, string b, string na, string nb) {
  note(({ "can_chant_str_str", a, b, na, nb }));
  return 0;
}

void do_get_obj(mixed a, string n) { note(({ "do_get_obj", a, n })); }
void do_get_obs(mixed a, string n) { note(({ "do_get_obs", a, n })); }
void do_take_obj(mixed a, string n) { note(({ "do_take_obj", a, n })); }
void do_put_obj_in_obj(mixed a, mixed b, string na, string nb) {
  note(({ "do_put_obj_in_obj", a, b, na, nb }));
}
// look: the second form (literals read "word").
void do_look_word_obj(string at, mixed a, string n) { note(({ "do_look_word_obj", at, a, n })); }
// wave: the third form (the verb passed first).
// "wave again" parses a sentence of its own from the do_ function.
void do_verb_wrd(string verb, string w, string tverb, string tw) {
  note(({ "do_verb_wrd", verb, w, tverb, tw }));
  if (w == "again") note(({ "nested", parse_sentence("jump") }));
}
// say: the fourth form (verb and rule passed first).
void do_verb_rule_str(string verb, string rule, string s, string tverb, string ts) {
  note(({ "do_verb_rule_str", verb, rule, s, tverb, ts }));
}
void do_pat_liv(mixed a, string n) { note(({ "do_pat_liv", a, n })); }
void do_chant_str_str(string a, string b, string na, string nb) { note(({ "do_chant_str_str", a, b })); }
void do_drop_obj(mixed a, string n) { note(({ "do_drop_obj", a, n })); }
// kick: the first form raises; do_verb_obj (below) is a later form of it.
void do_kick_obj(mixed a, string n) {
  note(({ "do_kick_obj", a, n }));
  error("kicked too hard\n");
}
void do_verb_obj(string verb, mixed a, string tverb, string n) {
  note(({ "do_verb_obj", verb, a, tverb, n }));
}

// parse_my_rules as this handler.
mixed my_rules(object user, string text, int flag) { return parse_my_rules(user, text, flag); }
