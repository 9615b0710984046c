// Sentences matched against rules: objects by name, adjective, ordinal and
// plural, "all", the handler functions with their names, arguments and
// order, the error answers, parse_my_rules and nested parses.  This object
// is the player: it stands in a room of fixtures (helpers/parser).
#include <test.h>

#define H "/test/helpers/parser/"
#define LOG H "log"
#define VERBS H "verbs"

object room, red, old, bag, coin, glass, gem, dog, knife;

void create() { parse_init(); }
string *parse_command_id_list() { return ({ "tester" }); }
int is_living() { return 1; }
int inventory_visible() { return 1; }
int inventory_accessible() { return 1; }

object thing(string *ids, string *plurals, string *adjs) {
  return clone_object(H "thing")->setup(ids, plurals, adjs);
}

// A room with two swords, an open bag with a coin, a glass case (seen but
// closed) with a gem, a dog, and this player holding a knife.
void build() {
  load_object(VERBS);
  load_object(H "mute");
  room = thing(({ "room" }), ({}), ({}))->set_flags(0, 1, 1);
  room->set_get_answer(0);
  red = thing(({ "sword" }), ({ "swords" }), ({ "red" }));
  old = thing(({ "sword", "blade" }), ({ "swords" }), ({ "old" }));
  bag = thing(({ "bag" }), ({}), ({}))->set_flags(0, 1, 1);
  coin = thing(({ "coin" }), ({ "coins" }), ({}));
  glass = thing(({ "case" }), ({}), ({ "glass" }))->set_flags(0, 1, 0);
  gem = thing(({ "gem" }), ({}), ({}));
  dog = thing(({ "dog" }), ({}), ({}))->set_flags(1, 0, 0);
  knife = thing(({ "knife" }), ({}), ({}));
  knife->set_get_answer("#You already have it.\n");
  foreach (object ob in ({ red, old, bag, glass, dog })) ob->move(room);
  coin->move(bag);
  gem->move(glass);
  move_object(room);
  knife->move(this_object());
  LOG->take();
}

// The two swords in candidate order (the room's inventory order).
object *swords() {
  object *inv = all_inventory(room);
  return member_array(red, inv) < member_array(old, inv) ? ({ red, old }) : ({ old, red });
}

void test_objects_and_handler_forms() {
  build();
  object first = swords()[0], second = swords()[1];
  // sentence, then the do_ call it ends with
  mixed *cases = ({
    ({ "get red sword", ({ "do_get_obj", red, "red sword" }) }),
    ({ "Get the OLD  sword", ({ "do_get_obj", old, "the OLD  sword" }) }),
    ({ "get blade", ({ "do_get_obj", old, "blade" }) }),
    ({ "get sword", ({ "do_get_obj", first, "sword" }) }),
    ({ "get a sword", ({ "do_get_obj", first, "a sword" }) }),
    ({ "get second sword", ({ "do_get_obj", second, "second sword" }) }),
    ({ "get 2nd sword", ({ "do_get_obj", second, "2nd sword" }) }),
    ({ "get swords", ({ "do_get_obs", ({ second, first }), "swords" }) }),
    ({ "get all of the swords", ({ "do_get_obs", ({ second, first }), "all of the swords" }) }),
    ({ "pick  up coin", ({ "do_verb_obj", "pick up", coin, "pick  up", "coin" }) }),
    ({ "drop my knife", ({ "do_drop_obj", knife, "my knife" }) }),
    ({ "pat dog", ({ "do_pat_liv", dog, "dog" }) }),
    // The first do_ form found is called: the literal as "word", the verb
    // passed first, then the rule too.
    ({ "look at bag", ({ "do_look_word_obj", "at", bag, "bag" }) }),
    ({ "wave Hello", ({ "do_verb_wrd", "wave", "Hello", "wave", "Hello" }) }),
    ({ "say  it's   fine ", ({ "do_verb_rule_str", "say", "STR", "it's   fine", "say", "it's   fine" }) }),
  });
  foreach (mixed *c in cases) {
    mixed r = parse_sentence(c[0]);
    mixed *log = LOG->take();
    EXPECT_EQ(({ c[0], 1, c[1] }), ({ c[0], r, sizeof(log) ? log[<1] : 0 }));
  }
  // An environment array limits the candidates.
  EXPECT_EQ(1, parse_sentence("get sword", 0, ({ second })));
  EXPECT_EQ(({ "do_get_obj", second, "sword" }), LOG->take()[<1]);
}

void test_error_answers() {
  build();
  // The master answers ({ kind, object, argument, flag }).
  mixed *cases = ({
    ({ "", 0 }),
    ({ " ' '  ", 0 }),
    ({ "dance", 0 }),
    ({ "get", -1 }),
    ({ "get unicorn", ({ 7, 0, "unicorn", 0 }) }),
    ({ "get sword unicorn", ({ 7, 0, "sword unicorn", 0 }) }),
    ({ "get third sword", ({ 5, 0, 2, 0 }) }),
    ({ "take all", ({ 8, 0, 0, 0 }) }),
    ({ "take swords", ({ 8, 0, 0, 0 }) }),
    ({ "pat sword", ({ 2, 0, "sword", 1 }) }),
    ({ "pat bag", ({ 2, 0, "bag", 0 }) }),
    ({ "get gem", ({ 3, 0, "gem", 0 }) }),
    ({ "get knife", ({ 6, 0, "You already have it.\n", 0 }) }),
    ({ "put red sword in case", ({ 6, 0, "You can't put the sword in that.\n", 0 }) }),
    ({ "jump", ({ 6, 0, "You are too tired.\n", 0 }) }),
  });
  foreach (mixed *c in cases) EXPECT_EQ(({ c[0], c[1] }), ({ c[0], parse_sentence(c[0]) }));
}

void test_handler_call_order() {
  build();
  EXPECT_EQ(1, parse_sentence("put red sword in bag"));
  EXPECT_EQ(({
              ({ "can_put_obj_in_obj", 0, 0, "red sword", "bag" }),
              ({ "direct_put_obj_in_obj", red, 0, "red sword", "bag" }),
              ({ "indirect_put_obj_in_obj", red, bag, "red sword", "bag" }),
              ({ "direct_put_obj_in_obj", red, bag, "red sword", "bag" }),
              ({ "indirect_put_obj_in_obj", red, bag, "red sword", "bag" }),
              ({ "do_put_obj_in_obj", red, bag, "red sword", "bag" }),
            }),
            LOG->take());
}

string *names(mixed *obs) { return sort_array(map(obs, (: sprintf("%O", $1) :)), 1); }

void test_get_all() {
  build();
  coin->set_get_answer("The coin slips away.\n");
  EXPECT_EQ(1, parse_sentence("get all"));
  mixed *call = LOG->take()[<1];
  EXPECT_EQ("do_get_obs", call[0]);
  // A candidate accepted with a message is passed as the master's answer
  // in front; one refused with "#..." (the knife) is left out, and so are
  // the room and this player, which have no direct_ function.
  EXPECT_EQ(({ 6, coin, "The coin slips away.\n", 0 }), call[1][0]);
  EXPECT_EQ(names(({ red, old, bag, glass, gem, dog })), names(call[1][1..]));
}

void test_parse_my_rules() {
  build();
  EXPECT_EQ(({ knife, "knife" }), VERBS->my_rules(this_object(), "drop knife", 0));
  EXPECT_EQ(({}), LOG->take() - ({ ({ "can_drop_obj", 0, "knife" }) }));
  EXPECT_EQ(1, VERBS->my_rules(this_object(), "drop knife", 1));
  EXPECT_EQ(({ "do_drop_obj", knife, "knife" }), LOG->take()[<1]);
  // Only the calling handler's rules count.
  EXPECT_EQ(-1, H "mute"->parse_my_rules_for(this_object(), "drop knife"));
  EXPECT_ERROR("/test/helpers/parser/log is not known by the parser.  Call parse_init() first.",
               VERBS->my_rules(load_object(LOG), "drop knife", 0));
}

void test_missing_do_function_and_nesting() {
  build();
  EXPECT_ERROR("Parse accepted, but no do_* function found in object /test/helpers/parser/mute!",
               parse_sentence("smell bag"));
  // A handler may not start a parse while one runs; its do_ function may.
  red->set_get_answer("recurse");
  EXPECT_EQ(1, parse_sentence("get red sword"));
  EXPECT(member_array("*Illegal to call parse_sentence() recursively.\n", LOG->take()) >= 0);
  EXPECT_EQ(1, parse_sentence("wave again"));
  EXPECT_EQ(({ "nested", ({ 6, 0, "You are too tired.\n", 0 }) }), LOG->take()[<1]);
}

// A do_ function that raises ends the call as one that returns: no later
// form runs the action again.
void test_a_do_function_that_raises_ends_the_call() {
  build();
  EXPECT_EQ(1, parse_sentence("kick red sword"));
  EXPECT_EQ(({ ({ "do_kick_obj", red, "red sword" }) }), LOG->take());
}

void test_sentence_length_limit() {
  build();
  string *w = ({});
  for (int i = 0; i < 254; i++) w += ({ "la" });
  EXPECT_EQ(1, parse_sentence("say " + implode(w, " ")));
  EXPECT_EQ(implode(w, " "), LOG->take()[<1][3]);
  EXPECT_EQ(0, parse_sentence("say " + implode(w + ({ "la" }), " ")));
}

// Rules of STR tokens make a complete match of every way of cutting the
// words, each asked on its own: the refusal names the first cut's pieces as
// typed, a piece is passed cut to 1023 bytes (its typed name whole), and a
// shadow of the player answers for it.
void test_string_pieces() {
  build();
  EXPECT_EQ(({ 6, 0, "You can't chant a b   c.\n", 0 }), parse_sentence("chant a  b   c"));
  EXPECT_EQ(({
              ({ "can_chant_str_str", "a", "b   c", "a", "b   c" }),
              ({ "can_chant_str_str", "a  b", "c", "a  b", "c" }),
              ({ "can_chant_str", "a  b   c", "a  b   c" }),
            }),
            LOG->take());
  string wide = "x" + sprintf("%1100s", "") + "y";
  parse_sentence("chant " + wide);
  EXPECT_EQ(({ ({ "can_chant_str_str", "x", "y", "x", "y" }), ({ "can_chant_str", wide[0..1022], wide }) }),
            LOG->take());
  object shade = clone_object(H "shade");
  shade->over(this_object());
  EXPECT_EQ(1, parse_sentence("chant a  b   c"));
  EXPECT_EQ(({ ({ "shade", "a", "b   c" }), ({ "do_chant_str_str", "a", "b   c" }) }), LOG->take());
  destruct(shade);
}

int direct_drop_obj(mixed ob, string name) { return 1; }

void test_me_nicknames_and_remote_livings() {
  build();
  EXPECT_EQ(1, parse_sentence("drop me"));
  EXPECT_EQ(({ "do_drop_obj", this_object(), "me" }), LOG->take()[<1]);
  // Left out of the environment array, the player is not "me".
  EXPECT_EQ(({ 7, 0, "me", 0 }), parse_sentence("drop me", 0, ({ red })));
  EXPECT_EQ(1, parse_sentence("get shiny", 0, ({ red, old }), ([ "shiny": old ])));
  EXPECT_EQ(({ "do_get_obj", old, "shiny" }), LOG->take()[<1]);
  // A living elsewhere, named by the master, counts only for handlers that
  // answer livings_are_remote.
  object wizard = thing(({ "wizard" }), ({}), ({}))->set_flags(1, 0, 0);
  wizard->move(thing(({ "tower" }), ({}), ({})));
  load_object(H "remote");
  "/master"->set_parse_users(({ wizard }));
  EXPECT_EQ(1, parse_sentence("tell wizard hello"));
  EXPECT_EQ(({ "do_tell_liv_str", wizard, "hello" }), LOG->take()[<1]);
  EXPECT_EQ(({ 1, 0, "wizard", 0 }), parse_sentence("pat wizard"));
  "/master"->set_parse_users(({}));
}

// A rule removed by its own can_ function while the parser walks the rules
// still finishes its parse; the verb then has no rules.
void test_rule_removed_during_parse() {
  build();
  load_object(H "remote");
  EXPECT_EQ(1, parse_sentence("sneeze"));
  EXPECT_EQ(({ ({ "do_sneeze" }) }), LOG->take());
  EXPECT_EQ(-1, parse_sentence("sneeze"));
}

// An environment array that holds itself twice is read in bounded time.
void test_self_holding_environment_array() {
  build();
  mixed *env = ({ bag, 0, glass, 0, coin });
  env[1] = env;
  env[3] = env;
  EXPECT_EQ(1, parse_sentence("get coin", 0, env));
  EXPECT_EQ(({ "do_get_obj", coin, "coin" }), LOG->take()[<1]);
  env[1] = env[3] = 0;  // no reference cycle left behind
}

string *heard = ({});
void catch_tell(string s) { heard += ({ s }); }
int traced(string arg) {
  parse_sentence(arg, 1);
  return 1;
}
int untraced(string arg) {
  parse_sentence(arg);
  return 1;
}

// With the trace switch the parse reports its steps to the command giver.
void test_trace() {
  build();
  enable_commands();
  add_action("traced", "traced");
  add_action("untraced", "untraced");
  heard = ({});
  command("untraced get red sword");
  EXPECT_EQ(({}), heard);
  command("traced get red sword");
  EXPECT(member_array("Verb: get\n", heard) >= 0);
  EXPECT(member_array("direct_get_obj on /" + file_name(red)[1..] + ": 1\n", heard) >= 0);
  EXPECT_EQ("do_get_obj on /test/helpers/parser/verbs: done\n", heard[<1]);
  // Tracing changes no answer: the same calls ran both times.
  mixed *log = LOG->take();
  EXPECT_EQ(log[0..sizeof(log) / 2 - 1], log[sizeof(log) / 2..]);
}

string *tests() {
  return ({ "test_me_nicknames_and_remote_livings", "test_rule_removed_during_parse", "test_objects_and_handler_forms", "test_error_answers", "test_handler_call_order",
            "test_get_all", "test_parse_my_rules", "test_missing_do_function_and_nesting",
            "test_a_do_function_that_raises_ends_the_call",
            "test_sentence_length_limit", "test_string_pieces", "test_self_holding_environment_array", "test_trace" });
}
