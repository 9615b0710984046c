// The player of the parser benchmark.
void create() { parse_init(); }
void move_into(object dest) { move_object(dest); }
string *parse_command_id_list() { return ({ "player" }); }
int is_living() { return 1; }
int inventory_visible() { return 1; }
int inventory_accessible() { return 1; }
// parse_sentence.c compares this result with 1; parse_steps.c adds it to its checksum when it is
// an integer.
mixed act(string text) { return parse_sentence(text); }
