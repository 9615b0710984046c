// The verb of the parser's step benchmark: one rule of five STR tokens,
// whose can_ function counts its calls and refuses, so that the parser
// goes on through every way of cutting the sentence into five pieces.
int asked;

void create() {
  parse_init();
  parse_add_rule("chant", "STR STR STR STR STR");
}

int query_asked() { return asked; }

int can_chant_str_str_str_str_str(string a, string b, string c, string d, string e) {
  asked++;
  return 0;
}
