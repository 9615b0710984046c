// An object the parser does not know (no parse_init).
void add(string verb, string rule) { parse_add_rule(verb, rule); }
void refresh() { parse_refresh(); }
