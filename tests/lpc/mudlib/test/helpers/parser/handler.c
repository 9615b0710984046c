// A second verb handler for the parser vocabulary tests.
void create() { parse_init(); }
void add(string verb, string rule) { parse_add_rule(verb, rule); }
void synonym(string new_verb, string old_verb, string rule) { parse_add_synonym(new_verb, old_verb, rule); }
