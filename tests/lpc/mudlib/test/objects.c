// The object efuns: cloning and naming, inheritance queries, privileges,
// clean-up and notify-destruct flags, shadows and reload_object.
#include <test.h>

#define DIR "/test/helpers/objects/"

void test_clone_and_names() {
  object a = clone_object(DIR "heavy"), b = new(DIR "heavy");
  object bp = find_object(DIR "heavy");
  string *na = explode(file_name(a), "#"), *nb = explode(file_name(b), "#");
  EXPECT_EQ(DIR "heavy", na[0]);
  EXPECT_EQ(to_int(na[1]) + 1, to_int(nb[1]));
  EXPECT_EQ(({ 1, 1, 0, 0 }), ({ clonep(a), objectp(a), clonep(bp), clonep(5) }));
  EXPECT_EQ(DIR "heavy", file_name(bp));
  EXPECT_EQ(0, virtualp(a));
  EXPECT_ERROR("Cannot clone from a clone", clone_object(file_name(a)));
  EXPECT_EQ(0, clone_object(DIR "missing_file_here"));
  EXPECT_EQ(3, sizeof(children(DIR "heavy.c") & ({ bp, a, b })));
  destruct(a);
  EXPECT_EQ(0, objectp(a));
  EXPECT_EQ(2, sizeof(children(DIR "heavy")));
  EXPECT_EQ(master(), find_object("/master"));
}

// The blueprint and its clones are listed in the order they were made, and
// destructing one in the middle keeps the others in that order.
void test_children_keep_their_order() {
  object bp = load_object(DIR "heavy");
  object *made = ({ new(DIR "heavy"), new(DIR "heavy"), new(DIR "heavy") });
  object *ours = ({ bp }) + made;
  destruct(made[1]);
  EXPECT_EQ(({ bp, made[0], made[2] }),
            filter(children(DIR "heavy"), (: member_array($1, $(ours)) >= 0 :)));
  destruct(made[0]);
  destruct(made[2]);
  EXPECT_EQ(({ bp }), filter(children(DIR "heavy"), (: member_array($1, $(ours)) >= 0 :)));
}

void test_inheritance() {
  object both = load_object(DIR "both"), y = load_object(DIR "y");
  object x = load_object(DIR "x");
  EXPECT_EQ(({ DIR "x.c", DIR "y.c", DIR "x.c" }), deep_inherit_list(both));
  EXPECT_EQ(({ DIR "x.c", DIR "y.c" }), inherit_list(both));
  EXPECT_EQ(({}), shallow_inherit_list(x));
  EXPECT_EQ(1, inherits(DIR "x", both));
  EXPECT_EQ(1, inherits(DIR "y", both));
  EXPECT_EQ(0, inherits(DIR "heavy", both));
  EXPECT_EQ(DIR "x", function_exists("open_x", both));
  EXPECT_EQ(DIR "y", function_exists("open_y", both));
  EXPECT_EQ(0, function_exists("guarded", y));
  EXPECT_EQ(DIR "x", function_exists("guarded", y, 1));
  EXPECT_EQ(0, function_exists("nothing", y));
  EXPECT_EQ(DIR "x", function_exists("open_x", y));
}

void test_privs_flags_and_clean_up() {
  object ob = clone_object(DIR "victim");
  EXPECT_EQ(0, query_privs(ob));
  set_privs(ob, "wizard");
  EXPECT_EQ("wizard", query_privs(ob));
  set_privs(ob, 0);
  EXPECT_EQ(0, query_privs(ob));
  EXPECT_EQ(0, request_clean_up(ob));
  ob->notify(1);
  EXPECT_EQ(1, query_notify_destruct(ob));
  ob->notify(0);
  EXPECT_EQ(0, query_notify_destruct(ob));
  EXPECT_ERROR("Bad argument 1 to set_notify_destructing()", set_notify_destruct(2));
  // The heart beat and the notify-destruct flag never change each other.
  ob->beat(1);
  ob->notify(1);
  ob->notify(0);
  EXPECT_EQ(1, query_heart_beat(ob));
  ob->notify(1);
  ob->beat(0);
  EXPECT_EQ(({ 0, 1 }), ({ query_heart_beat(ob), query_notify_destruct(ob) }));
  // Cloning a blueprint stops the blueprint's heart beat.
  object bp = load_object(DIR "victim");
  bp->beat(1);
  clone_object(DIR "victim");
  EXPECT_EQ(0, query_heart_beat(bp));
}

// Delays at the ends of the int range: seconds * 1000 does not fit, and the
// out-of-range tick count is taken as one tick like any other.
void test_reset_delays_at_the_ends_of_the_int_range() {
  object ob = clone_object(DIR "victim");
  int max = 9223372036854775807;
  string *seen = ({});
  foreach (int seconds in ({ 0, max, -max - 1 })) {
    set_reset(ob, seconds);
    set_clean_up(ob, seconds);
    seen += filter(explode(debug_info(0, ob), "\n"), (: $1[0..9] == "next_reset" :));
  }
  EXPECT_EQ(3, sizeof(seen));
  EXPECT_EQ(({ seen[0], seen[0] }), seen[1..]);
}

void test_shadows() {
  object victim = clone_object(DIR "victim"), shade = clone_object(DIR "shade");
  object second = clone_object(DIR "shade"), room = clone_object(DIR "heavy");
  EXPECT_ERROR("shadow: Can't shadow self", shadow(this_object(), 1));
  EXPECT_ERROR("Illegal to shadow 'nomask' function \"sealed\".",
               clone_object(DIR "bad_shade")->shadow_it(victim));
  // The master refuses shadows over objects named "guarded".
  EXPECT_EQ(0, shade->shadow_it(clone_object(DIR "guarded")));
  EXPECT_EQ(victim, shade->shadow_it(victim));
  EXPECT_EQ("shade over victim", victim->query_name());
  EXPECT_EQ(shade, shadow(victim, 0));
  EXPECT_EQ(victim, query_shadowing(shade));
  EXPECT_ERROR("shadow: Already shadowing.", shade->shadow_it(victim));
  EXPECT_ERROR("Can't move an object that is shadowing.", shade->move(room));
  // A second shadow goes on top of the first.
  EXPECT_EQ(shade, second->shadow_it(victim));
  EXPECT_EQ("shade over shade over victim", victim->query_name());
  // Destructing the middle shadow splices it out.
  destruct(shade);
  EXPECT_EQ(victim, query_shadowing(second));
  EXPECT_EQ("shade over victim", victim->query_name());
  destruct(second);
  EXPECT_EQ("victim", victim->query_name());
  EXPECT_EQ(0, shadow(victim, 0));
}

void test_reload_object() {
  object room = clone_object(DIR "heavy");
  object victim = clone_object(DIR "victim"), shade = clone_object(DIR "shade");
  victim->move(room);
  victim->light(4);
  victim->live("reloaded");
  victim->bump();
  shade->shadow_it(victim);
  EXPECT_EQ(({ 1, 1 }), victim->state());
  reload_object(victim);
  EXPECT_EQ(({ 0, 1 }), victim->state());
  EXPECT_EQ(0, living(victim));
  EXPECT_EQ(0, find_living("reloaded"));
  EXPECT_EQ(0, objectp(shade));
  EXPECT_EQ(room, environment(victim));
  EXPECT_EQ(0, victim->light(0));
}

string *tests() {
  return ({ "test_clone_and_names", "test_children_keep_their_order",
            "test_inheritance", "test_privs_flags_and_clean_up",
            "test_reset_delays_at_the_ends_of_the_int_range", "test_shadows",
            "test_reload_object" });
}
