// parse_command: patterns, number words, objects by id, plural and
// adjective, items with counts and ordinals, and the results it stores.
#include <test.h>

#define H "/test/helpers/parse_command/"

object ob(string name) { return load_object(H + name); }

void test_words_strings_and_numbers() {
  mixed a, b;
  // pattern, command, the match, a and b afterwards
  mixed *cases = ({
    ({ "'say' %s", "say hello there", 1, "hello there", 0 }),
    ({ "'say' %s", "say", 1, "", 0 }),
    ({ "%w %d", "drop 7", 1, "drop", 7 }),
    ({ "%w %d", "drop twentyone", 1, "drop", 21 }),
    ({ "%w %d", "drop fortysecond", 1, "drop", -42 }),
    ({ "%w %d", "drop third", 1, "drop", -3 }),
    ({ "%w %d", "drop twentieth", 1, "drop", -20 }),
    ({ "%w %d", "drop nineteen", 1, "drop", 19 }),
    ({ "%w %d", "drop all", 1, "drop", 0 }),
    ({ "%w %d", "drop 2nd", 1, "drop", 2 }),
    ({ "%w %d", "drop twenty-one", 0, "drop", 0 }),
    ({ "%w %d", "drop -3", 0, "drop", 0 }),
    ({ "%w %d", "drop 3 more", 0, "drop", 3 }),
    ({ "'get' / 'take' %w", "take lamp", 1, "lamp", 0 }),
    ({ "'get' / 'take' %w", "grab lamp", 0, 0, 0 }),
    ({ "'look' [at] %w", "look at lamp", 1, "lamp", 0 }),
    ({ "'look' [at] %w", "look lamp", 1, "lamp", 0 }),
    ({ "'put' %s 'on' %w", "put the big lamp on table", 1, "the big lamp", "table" }),
    ({ "'put' %s 'on' %w", "put lamp in table", 0, 0, 0 }),
    ({ "'stand' %p %w", "stand in front of door", 1, "in front of", "door" }),
    ({ "'stand' %p %w", "stand under door", 0, 0, 0 }),
    ({ "'wave' %W", "wave hand", 1, "hand", 0 }),
  });
  foreach (mixed *c in cases) {
    a = 0;
    b = 0;
    int r = parse_command(c[1], ({}), c[0], a, b);
    EXPECT_EQ(({ c[0], c[1], c[2], c[3], c[4] }), ({ c[0], c[1], r, a, b }));
  }
}

void test_objects_by_id_and_adjective() {
  object red = ob("sword_red"), old = ob("sword_old"), bag = ob("bag");
  object *all = ({ red, old, bag });
  mixed a, b;
  EXPECT_EQ(1, parse_command("get sword", all, "'get' %o", a));
  EXPECT_EQ(red, a);
  EXPECT_EQ(1, parse_command("get blade", all, "'get' %o", a));
  EXPECT_EQ(red, a);
  // Adjectives go before the id; several words may form one adjective.
  EXPECT_EQ(1, parse_command("get old sword", all, "'get' %o", a));
  EXPECT_EQ(old, a);
  EXPECT_EQ(1, parse_command("get old rusty iron sword", all, "'get' %o", a));
  EXPECT_EQ(old, a);
  // A failed parse keeps what it stored before the failure.
  a = 0;
  EXPECT_EQ(0, parse_command("get sword red", all, "'get' %o", a));
  EXPECT_EQ(red, a);
  a = 0;
  EXPECT_EQ(0, parse_command("get green sword", all, "'get' %o", a));
  EXPECT_EQ(0, parse_command("get lamp", all, "'get' %o", a));
  EXPECT_EQ(0, a);
  // Two objects, or the words before 'in' as a string.
  EXPECT_EQ(1, parse_command("put sword in bag", all, "'put' %o 'in' %o", a, b));
  EXPECT_EQ(({ red, bag }), ({ a, b }));
  EXPECT_EQ(1, parse_command("put sword in bag", all, "'put' %s 'in' %o", a, b));
  EXPECT_EQ(({ "sword", bag }), ({ a, b }));
  // An unquoted word is read as the directive of its first letter: in = %i.
  EXPECT_EQ(1, parse_command("put bag", all, "'put' in", a));
  EXPECT_EQ(({ 1, bag }), a);
}

void test_items() {
  object red = ob("sword_red"), old = ob("sword_old"), bag = ob("bag");
  object *all = ({ red, old, bag });
  mixed a;
  // item element 0: count, ordinal (negative), 0 for all or a plural, 1 for
  // a singular name; then every object matched, in candidate order.
  mixed *cases = ({
    ({ "get all", ({ 0, red, old, bag }) }),
    ({ "get sword", ({ 1, red, old }) }),
    ({ "get second sword", ({ -2, red, old }) }),
    ({ "get swords", ({ 0, red, old }) }),
    ({ "get two swords", ({ 2, red, old }) }),
    ({ "get all swords", ({ 0, red, old }) }),
    ({ "get red sword", ({ 1, red }) }),
    ({ "get leather bag", ({ 1, bag }) }),
  });
  foreach (mixed *c in cases) {
    a = 0;
    EXPECT_EQ(({ c[0], 1, c[1] }), ({ c[0], parse_command(c[0], all, "'get' %i", a), a }));
  }
  // A failed item gives its number word back, so %d may read it next.
  mixed n;
  EXPECT_EQ(0, parse_command("get 3 lamps", all, "'get' %i", a));
  EXPECT_EQ(1, parse_command("get 3 lamps", all, "'get' %i / %d %w", a, n));
  EXPECT_EQ(({ 3, "lamps" }), ({ a, n }));
}

void test_plurals() {
  // Derived from the ids (no plural list), or the object's own list.
  mixed *cases = ({
    ({ "knife", "get knives" }), ({ "box", "get boxes" }), ({ "boy", "get boys" }),
    ({ "fly", "get flies" }), ({ "mouse", "get mice" }), ({ "case", "get cases of wine" }),
    ({ "coin", "get money" }),
  });
  foreach (mixed *c in cases) {
    mixed a = 0;
    EXPECT_EQ(({ c[1], 1, ({ 0, ob(c[0]) }) }), ({ c[1], parse_command(c[1], ({ ob(c[0]) }), "'get' %i", a), a }));
  }
  // With its own plural list the object gets no derived plurals.
  mixed a;
  EXPECT_EQ(0, parse_command("get coins", ({ ob("coin") }), "'get' %i", a));
}

void test_one_object_is_its_whole_inventory() {
  // A single object is a candidate with everything inside it.
  mixed a;
  EXPECT_EQ(1, parse_command("get bag", ob("bag"), "'get' %o", a));
  EXPECT_EQ(ob("bag"), a);
}

void test_edges() {
  mixed a, b;
  object knife = ob("knife");
  // An empty command is not parsed; variables stay as they were.
  a = "kept";
  EXPECT_EQ(0, parse_command("", ({ knife }), "%s", a));
  EXPECT_EQ("kept", a);
  // Non-objects and destructed objects in the array are passed over.
  object box = ob("box");
  mixed *obs = ({ 5, box, knife });
  destruct(box);
  EXPECT_EQ(1, parse_command("get knife", obs, "'get' %i", a));
  EXPECT_EQ(({ 1, knife }), a);
  EXPECT_EQ(({ 5, 0, knife }), obs);
  // Parses nest: an id list that runs parse_command itself.
  EXPECT_EQ(1, parse_command("get gadget", ({ ob("recurse") }), "'get' %o", a));
  EXPECT_EQ(ob("recurse"), a);
  // An error in an apply unwinds the parse and leaves nothing behind.
  EXPECT_ERROR("no ids today", parse_command("get it", ({ ob("faulty") }), "'get' %o", a));
  // Each operand of the wrong type names what it wanted and what it got.
  mixed bad = 1;
  EXPECT_ERROR("Bad argument 1 to parse_command\nExpected: string Got: 1.",
               parse_command(bad, ({}), "'get' %o", a));
  EXPECT_ERROR("Bad argument 2 to parse_command\nExpected: array or object Got: 3.",
               parse_command("get it", 3, "'get' %o", a));
  EXPECT_ERROR("Bad argument 3 to parse_command\nExpected: string Got: 1.",
               parse_command("get it", ({}), bad, a));
  // More results than variables are dropped.
  EXPECT_EQ(1, parse_command("a b c", ({}), "%w %w %w", a, b));
  EXPECT_EQ(({ "a", "b" }), ({ a, b }));
}

// %l finds a living by its name when no candidate answers to the word.
void test_living_by_name() {
  object rex = clone_object("/test/helpers/world/thing");
  rex->setup("rex");
  rex->live();
  rex->name_me("rex");
  mixed a;
  EXPECT_EQ(1, parse_command("pat rex", ({}), "'pat' %l", a));
  EXPECT_EQ(rex, a);
  a = 0;
  EXPECT_EQ(0, parse_command("pat nobody", ({}), "'pat' %l", a));
  EXPECT_EQ(0, a);
}

object hider(string name) {
  object h = clone_object(H + "hider");
  h->setup(name);
  return h;
}

void test_hidden_objects_follow_the_visibility_rule() {
  // A hidden chest holding a gem, in a room with a coin.  The master lets a
  // caller that sees hidden objects name the chest and what is inside it;
  // for another caller both are not there.
  object room = hider("room"), chest = hider("chest"), gem = hider("gem"), coin = hider("coin");
  object seer = hider("seer"), blind = hider("blind");
  chest->move(room);
  gem->move(chest);
  coin->move(room);
  chest->set_seer(1);
  chest->hide(1);
  seer->set_seer(1);
  foreach (mixed *c in ({ ({ seer, "get chest", ({ 1, chest }) }), ({ seer, "get gem", ({ 1, gem }) }),
                         ({ blind, "get chest", 0 }), ({ blind, "get gem", 0 }),
                         ({ blind, "get coin", ({ 1, coin }) }) })) {
    EXPECT_EQ(({ c[0], c[1], c[2] }), ({ c[0], c[1], c[0]->get(c[1], room) }));
  }
  // The given object is a candidate even when hidden.
  EXPECT_EQ(({ 1, chest }), blind->get("get chest", chest));
}

// The applies the adjective swords answered, in order.
string *applies_seen = ({});
void note_apply(string fun) { applies_seen += ({ fun }); }

void test_adjectives_under_both_apply_names() {
  // matcher's answer, sentence parser's answer, command, match
  mixed *cases = ({
    ({ ({ "sharp" }), 0, "get sharp sword", 1 }),
    ({ 0, ({ "sharp" }), "get sharp sword", 1 }),
    ({ 0, ({ "sharp" }), "get blunt sword", 0 }),
    ({ ({ "long" }), ({ "sharp" }), "get long sharp sword", 1 }),
    ({ ({ "long" }), ({ "sharp" }), "get sharp long sword", 1 }),
    ({ ({ "sharp" }), ({ "sharp" }), "get sharp sword", 1 }),
    ({ 0, ({ "very sharp" }), "get very sharp sword", 1 }),
    ({ "sharp", 0, "get sharp sword", 0 }),
    ({ 0, 0, "get sharp sword", 0 }),
  });
  foreach (mixed *c in cases) {
    object sword = clone_object(H + "adjectives");
    sword->setup(c[0], c[1], 0, this_object());
    mixed a = 0;
    int r = parse_command(c[2], ({ sword }), "'get' %o", a);
    EXPECT_EQ(({ c[0], c[1], c[2], c[3], c[3] ? sword : 0 }), ({ c[0], c[1], c[2], r, a }));
    destruct(sword);
  }
  // The master's defaults come under both names too.
  object sword = clone_object(H + "adjectives");
  sword->setup(0, 0, 0, this_object());
  master()->set_default_adjectives(({ "dull" }), ({ "gleaming" }));
  mixed a;
  foreach (string command in ({ "get dull sword", "get gleaming sword", "get gleaming dull sword" })) {
    a = 0;
    EXPECT_EQ(({ command, 1, sword }), ({ command, parse_command(command, ({ sword }), "'get' %o", a), a }));
  }
  master()->set_default_adjectives(0, 0);
  EXPECT_EQ(0, parse_command("get gleaming sword", ({ sword }), "'get' %o", a));
  destruct(sword);
}

void test_an_object_destructed_while_giving_adjectives() {
  // Destructed in the first adjective apply it is not asked the second
  // time; destructed in either, it is no longer there to be matched, and
  // the variable keeps its value.
  // destructed in, matcher's answer, parser's answer, applies asked
  mixed *cases = ({
    ({ "adjective", ({ "sharp" }), ({ "long" }), ({ "adjective" }) }),
    ({ "adjectiv", 0, ({ "sharp" }), ({ "adjective", "adjectiv" }) }),
  });
  foreach (mixed *c in cases) {
    object sword = clone_object(H + "adjectives");
    sword->setup(c[1], c[2], c[0], this_object());
    applies_seen = ({});
    mixed a = "unset";
    int r = parse_command("get sharp sword", ({ sword }), "'get' %o", a);
    EXPECT_EQ(({ c[0], 0, "unset", c[3] }), ({ c[0], r, a, applies_seen }));
    EXPECT_EQ(0, sword);
  }
}

string *tests() {
  return ({ "test_words_strings_and_numbers", "test_objects_by_id_and_adjective", "test_items",
            "test_plurals", "test_one_object_is_its_whole_inventory", "test_edges",
            "test_living_by_name", "test_hidden_objects_follow_the_visibility_rule",
            "test_adjectives_under_both_apply_names", "test_an_object_destructed_while_giving_adjectives" });
}
