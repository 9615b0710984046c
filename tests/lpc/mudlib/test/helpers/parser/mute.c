// A handler that accepts "smell OBJ" but has no do_ function for it.
void create() {
  parse_init();
  parse_add_rule("smell", "OBJ");
}
int can_smell_obj(mixed a, string n) { return 1; }
mixed parse_my_rules_for(object user, string text) { return parse_my_rules(user, text); }
