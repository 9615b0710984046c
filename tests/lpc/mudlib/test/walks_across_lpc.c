// Native walks that run LPC on the way (a filter of objects(), the master's
// object_name asked by "%O" about every object, an action's closure, the
// calls of an array call_other, the master's valid_hide asked by
// find_living, first_inventory, next_inventory and get_garbage) while that
// LPC destructs objects and frees or changes the containers, records, chains
// and lists walked.
#include <test.h>

#define THING "/test/helpers/world/thing"
#define GIVER "/test/helpers/walks/giver"

class pair {
  mixed left;
  mixed right;
}

mixed holder;          // what a hook empties while its old contents are written
object *victims = ({});
mixed *handed = ({});  // what the objects() filter was given

object fresh() { return clone_object(THING); }

// sprintf("%O", value) while the master's object_name runs hook(ob) for every
// object; the hook is taken away again before anything is checked.
mixed text_with_hook(mixed value, function hook) {
  mixed err, text;
  master()->set_object_name_hook(hook);
  err = catch(text = sprintf("%O", value));
  master()->set_object_name_hook(0);
  return err || text;
}

// The first element goes: an array, class or function held by nothing else.
int drop_first(object ob) {
  if (arrayp(holder) && sizeof(holder)) holder[0] = 0;
  return 0;
}

// Every key goes, and new ones make the mapping grow into a new table.
int refill(object ob) {
  if (!mapp(holder)) return 0;
  foreach (mixed key in keys(holder)) map_delete(holder, key);
  for (int i = 0; i < 40; i++) holder["new" + i] = ({ i });
  return 0;
}

string pick(object a, object b) { return "picked"; }

// The values written: each holds the objects, and what the hook frees.
mixed array_of(object a, object b, object c) { return ({ ({ a, b, "x", ({ c }) }) }); }
mixed class_of(object a, object b, object c) { return ({ new(class pair, left: a, right: ({ b, c })) }); }
mixed function_of(object a, object b, object c) { return ({ (: pick, a, b :) }); }
mixed mapping_of(object a, object b, object c) { return ([ a: 1, b: ({ c, "y" }), "k": c ]); }

void test_value_text_survives_object_name_freeing_what_is_written() {
  object a = fresh(), b = fresh(), c = fresh();
  // the maker of the value written, the hook that frees what it holds
  mixed *cases = ({
    ({ "array_of", (: drop_first :) }),
    ({ "class_of", (: drop_first :) }),
    ({ "function_of", (: drop_first :) }),
    ({ "mapping_of", (: refill :) }),
  });
  foreach (mixed *row in cases) {
    string want = sprintf("%O", call_other(this_object(), row[0], a, b, c));
    holder = call_other(this_object(), row[0], a, b, c);
    EXPECT_EQ(({ row[0], want }), ({ row[0], text_with_hook(holder, row[1]) }));
  }
  EXPECT_EQ(({ 1, 1, 1 }), ({ objectp(a), objectp(b), objectp(c) }));
}

int note_and_destruct(object ob) {
  handed += ({ ob ? file_name(ob) : 0 });
  if (member_array(ob, victims) >= 0) {
    foreach (object v in victims) {
      if (v != ob) destruct(v);
    }
  }
  return 1;
}

void test_objects_filter_is_not_handed_destructed_objects() {
  foreach (int by_name in ({ 0, 1 })) {
    object *listed;
    string *names;
    victims = ({ fresh(), fresh(), fresh() });
    names = map(victims, (: file_name :));
    handed = ({});
    listed = by_name ? objects("note_and_destruct") : objects((: note_and_destruct :));
    // The first victim met destructs the other two before their turn.
    EXPECT_EQ(({ by_name, 0, 1, 1 }),
              ({ by_name, member_array(0, handed) >= 0, sizeof(handed & names), sizeof(listed & victims) }));
    EXPECT_EQ(({ by_name, 0 }), ({ by_name, member_array(0, listed) >= 0 }));
  }
}

void test_action_closure_freed_by_its_own_call() {
  object room = fresh(), giver = clone_object(GIVER), player = fresh();
  giver->move(room);
  player->live();
  player->move(room);
  EXPECT_EQ(1, player->do_command("zap"));
  // The action and its closure left with the giver; the listing made after
  // that still names the closure's frame.
  EXPECT_EQ(({}), player->my_commands());
  EXPECT_EQ(1, sizeof(filter(giver->query_trace(), (: $1["function"] == "(: <code>($1) :)" :))));
}

mixed *call;     // the function of an array call_other, changed by its calls
mixed *aimed;    // the targets of that call_other, changed too

string change_call(string arg) {
  call[0] = 7;
  aimed[1] = 0;
  return arg;
}

void test_array_call_other_keeps_what_it_was_given() {
  // The name is a string of its own, freed when the first call replaces it.
  call = ({ sprintf("%s_%s", "change", "call"), "x" });
  aimed = ({ this_object(), this_object(), this_object() });
  EXPECT_EQ(({ "x", "x", "x" }), call_other(aimed, call));
  EXPECT_EQ(({ 7, 0 }), ({ call[0], aimed[1] }));
}

// Objects, or names of objects, destructed when the master asks whether we
// see hidden ones.
mixed *leaving = ({});

// The loaded object of that name, hidden or not (find_object would ask the
// master about a hidden one).
object named(string name) {
  foreach (object ob in children(name)) {
    if (file_name(ob) == name) return ob;
  }
  return 0;
}

// The master's valid_hide asks this of the object that wants to see hidden
// objects.
int sees_hidden() {
  foreach (mixed x in leaving) {
    object ob = stringp(x) ? named(x) : x;
    if (ob) destruct(ob);
  }
  return 0;
}

void test_find_living_asks_about_hidden_ones_before_its_walk() {
  object shown = fresh(), hidden = fresh(), named = fresh();
  // Each name goes in front of the chain of its bucket: named, hidden, shown.
  shown->live();
  shown->name_me("twin");
  hidden->live();
  hidden->name_me("twin");
  hidden->set_seer(1);
  hidden->hide(1);
  named->name_me("twin");  // not living: passed over
  leaving = ({ named });
  EXPECT_EQ(shown, find_living("twin"));
  leaving = ({});
  EXPECT_EQ(0, objectp(named));
}

object hidden_thing(object env) {
  object ob = fresh();
  ob->set_seer(1);
  ob->hide(1);
  if (env) ob->move(env);
  return ob;
}

object step(string which, object ob) {
  return which == "next_inventory" ? next_inventory(ob) : first_inventory(ob);
}

void test_inventory_steps_ask_about_hidden_ones_before_their_walks() {
  object room = fresh(), other = fresh(), shown = fresh(), first = fresh(), also_shown = fresh();
  string garbage, garbage_hidden;
  mixed *cases;
  // room holds first, a hidden thing, shown; other a hidden thing, also_shown.
  shown->move(room);
  also_shown->move(other);
  // the efun, its argument, the hidden thing in the way (destructed by the
  // question whether hidden things are seen), what the efun finds
  cases = ({
    ({ "next_inventory", first, hidden_thing(room), shown }),
    ({ "first_inventory", other, hidden_thing(other), also_shown }),
  });
  first->move(room);
  foreach (mixed *row in cases) {
    leaving = ({ row[2] });
    EXPECT_EQ(({ row[0], row[3] }), ({ row[0], step(row[0], row[1]) }));
  }
  // A garbage clone older than a hidden one that the question destructs;
  // neither is held by anything but the list of objects.
  garbage = file_name(clone_object(GIVER));
  garbage_hidden = file_name(hidden_thing(0));
  leaving = ({ garbage_hidden });
  EXPECT_EQ(({ garbage }), filter(map(get_garbage(), (: file_name :)), (: $1 == $(garbage) || $1 == $(garbage_hidden) :)));
  leaving = ({});
  EXPECT_EQ(0, named(garbage_hidden));
}

string *tests() {
  return ({ "test_value_text_survives_object_name_freeing_what_is_written",
            "test_objects_filter_is_not_handed_destructed_objects", "test_action_closure_freed_by_its_own_call",
            "test_array_call_other_keeps_what_it_was_given", "test_find_living_asks_about_hidden_ones_before_its_walk",
            "test_inventory_steps_ask_about_hidden_ones_before_their_walks" });
}
