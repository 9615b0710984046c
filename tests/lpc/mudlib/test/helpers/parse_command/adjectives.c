// A clonable sword that gives its adjectives under the matcher's apply
// name, under the sentence parser's, under both or neither (0: no answer).
// Each apply is reported to the watcher; when told to, the sword destructs
// itself inside the apply of the given name.
mixed matcher_adjs, parser_adjs;
string destruct_in;
object watcher;

void setup(mixed matcher, mixed parser, string destruct_during, object watch) {
  matcher_adjs = matcher;
  parser_adjs = parser;
  destruct_in = destruct_during;
  watcher = watch;
}

private mixed answer(string fun, mixed adjs) {
  watcher->note_apply(fun);
  if (destruct_in == fun) destruct(this_object());
  return adjs;
}

string *parse_command_id_list() { return ({ "sword" }); }
mixed parse_command_adjective_id_list() { return answer("adjective", matcher_adjs); }
mixed parse_command_adjectiv_id_list() { return answer("adjectiv", parser_adjs); }
