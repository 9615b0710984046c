// add_action, command() and the parser's verb rules, remove_action, and the
// living-name table.  helpers/world/actor gives the actions and logs what
// its action function sees.
#include <test.h>

#define THING "/test/helpers/world/thing"
#define ACTOR "/test/helpers/world/actor"
#define LOG "/test/helpers/world/log"

object make(string file, string name) {
  object ob = clone_object(file);
  ob->setup(name);
  return ob;
}

// A room holding an actor with the given actions and a living player that
// has just arrived (and so received them).
object *scene(mixed *actions) {
  object room = make(THING, "room"), actor = make(ACTOR, "actor"), player = make(THING, "player");
  actor->set_actions(actions);
  actor->move(room);
  player->live();
  player->move(room);
  LOG->take();
  return ({ room, actor, player });
}

void test_verb_rules() {
  string long_verb = "";
  for (int i = 0; i < 150; i++) long_verb += "x";
  // verb, flags, typed line, what act() saw (0: no action took the line)
  mixed *cases = ({
    ({ "look", 0, "look", "actor \"look\" 0" }),
    ({ "look", 0, "look   ", "actor \"look\" 0" }),
    ({ "look", 0, "look  x", "actor \"look\" \" x\"" }),
    ({ "look", 0, "looking", 0 }),
    ({ "look", 0, "   ", 0 }),
    ({ "l", 1, "look at x", "actor \"look\" \"at x\"" }),
    ({ "'", 2, "'hello there", "actor \"hello\" \"hello there\"" }),
    ({ "'", 2, "'", "actor \"\" \"\"" }),
    ({ "", 0, "dance wildly", "actor \"dance\" \"wildly\"" }),
    ({ "", 0, long_verb, sprintf("actor %O 0", long_verb[0..98]) }),
  });
  foreach (mixed *c in cases) {
    object player = scene(({ ({ c[0], c[1] }) }))[2];
    int taken = player->do_command(c[2]);
    // The line leads each row so that a failure names its case.
    EXPECT_EQ(({ c[2], c[3] ? 1 : 0, c[3] ? ({ c[3] }) : ({}) }), ({ c[2], taken, LOG->take() }));
  }
  EXPECT_EQ(0, query_verb());
}

void test_newest_action_first() {
  object room = make(THING, "room"), older = make(ACTOR, "older"), newer = make(ACTOR, "newer");
  object player = make(THING, "player");
  older->set_actions(({ ({ "jump", 0 }) }));
  newer->set_actions(({ ({ "jump", 0 }) }));
  older->move(room);
  newer->move(room);
  player->live();
  player->move(room);
  LOG->take();
  // The room's newest object gave its action first, so the older one's is
  // the newest action and runs first; its 0 passes the line on.
  older->set_answer(0);
  EXPECT_EQ(1, player->do_command("jump"));
  EXPECT_EQ(({ "older \"jump\" 0", "newer \"jump\" 0" }), LOG->take());
  newer->set_answer(0);
  EXPECT_EQ(0, player->do_command("jump"));
  LOG->take();
  EXPECT_EQ(({ ({ "jump", 0, older, "act" }), ({ "jump", 0, newer, "act" }) }),
            player->my_commands());
}

void test_action_errors() {
  object *s = scene(({ ({ "drop", 0 }) }));
  s[1]->set_then("remove");
  s[1]->set_answer(0);
  EXPECT_ERROR(sprintf("Illegal to call remove_action() [caller was %s] from a verb returning zero.",
                       file_name(s[1])),
               s[2]->do_command("drop"));
  s = scene(({ ({ "drop", 0 }) }));
  s[1]->set_then("remove");
  EXPECT_EQ(1, s[2]->do_command("drop"));
  EXPECT_EQ(({}), s[2]->my_commands());

  s = scene(({ ({ "go", 0 }) }));
  s[1]->set_then("leave");
  s[1]->set_answer(0);
  EXPECT_ERROR(sprintf("Illegal to move or destruct an object (%s) defining actions from a verb "
                       "function(go) in object(%s) which returns zero.",
                       file_name(s[1]), file_name(s[1])),
               s[2]->do_command("go"));

  object room = make(THING, "room"), actor = make(ACTOR, "actor"), player = make(THING, "player");
  actor->set_function("no_such_function");
  actor->set_actions(({ ({ "poke", 0 }) }));
  actor->move(room);
  player->live();
  player->move(room);
  EXPECT_ERROR("Function for verb 'poke' not found.", player->do_command("poke"));

  string line = "";
  for (int i = 0; i < 1000; i++) line += "a";
  EXPECT_ERROR("Too long command.", player->do_command(line));
}

void test_function_pointer_actions_and_disable() {
  object *s = scene(({ ({ "wave", 0, "fp" }) }));
  EXPECT_EQ(({ ({ "wave", 4, s[1], "<function>" }) }), s[2]->my_commands());
  EXPECT_EQ(1, s[2]->do_command("wave hand"));
  EXPECT_EQ(({ "actor \"wave\" \"hand\"" }), LOG->take());
  EXPECT_EQ(1, living(s[2]));
  s[2]->unlive();
  EXPECT_EQ(0, living(s[2]));
  EXPECT_EQ(({}), s[2]->my_commands());
  // Leaving the room takes the actions of what stays behind.
  s = scene(({ ({ "wave", 0 }) }));
  s[2]->move(make(THING, "elsewhere"));
  EXPECT_EQ(({}), s[2]->my_commands());
}

void test_write_in_an_action() {
  object *s = scene(({ ({ "speak", 0 }) }));
  s[1]->set_then("write");
  s[2]->take_heard();
  EXPECT_EQ(1, s[2]->do_command("speak"));
  EXPECT_EQ(({ "text\n", "42", "1.500000", "<ARRAY>", "<MAPPING>", "<FUNCTION>", "<UNKNOWN>" }),
            s[2]->take_heard());
}

void test_living_names() {
  object a = make(THING, "a"), b = make(THING, "b"), c = make(THING, "c");
  a->live();
  b->live();
  a->name_me("guard");
  b->name_me("guard");
  // The later entry heads the chain; a hit keeps it there.
  EXPECT_EQ(b, find_living("guard"));
  EXPECT_EQ(b, find_living("guard"));
  EXPECT_EQ(0, find_player("guard"));
  // A name does not make a living.
  c->name_me("sleeper");
  EXPECT_EQ(0, find_living("sleeper"));
  c->live();
  EXPECT_EQ(c, find_living("sleeper"));
  c->unlive();
  EXPECT_EQ(0, find_living("sleeper"));
  EXPECT(member_array(a, livings()) != -1);
  EXPECT(member_array(c, livings()) == -1);
  object d = make(THING, "d");
  d->live();
  EXPECT(member_array(d, livings()) != -1);
  destruct(b);
  EXPECT_EQ(a, find_living("guard"));
  destruct(a);
  EXPECT_EQ(0, find_living("guard"));
}

string *tests() {
  return ({ "test_verb_rules", "test_newest_action_first", "test_action_errors",
            "test_function_pointer_actions_and_disable", "test_write_in_an_action",
            "test_living_names" });
}
