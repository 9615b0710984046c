// A listener and trap for the callback tests, with the defaults and the
// catch_tell it inherits.  What it is told and the inits it sees go to the
// base's list; on_init and on_tell say whom it destructs from inside those
// callbacks: "self", "player" (this_player()) or an object.
inherit "/test/helpers/crossing/defaults_three";

mixed on_init, on_tell;

void set_on_init(mixed who) { on_init = who; }
void set_on_tell(mixed who) { on_tell = who; }
void live() { enable_commands(); }
void move(mixed where) { move_object(where); }
string *stack_names() { return call_stack(2); }

private void strike(mixed who) {
  if (who == "self") destruct(this_object());
  else if (who == "player") destruct(this_player());
  else if (objectp(who)) destruct(who);
}

void init() {
  ::catch_tell("init");
  strike(on_init);
}

void catch_tell(string s) {
  ::catch_tell(s);
  if (s == "strike") strike(on_tell);
}
