// Object utilities: base_name, test_load, event, heart_beats, named_livings,
// file_length.
#include <test.h>

#define LISTENER "/test/helpers/introspect/listener"
#define FILES "/test/helpers/files/"

void test_base_name() {
  EXPECT_EQ("/w/foo", base_name("/w/foo#12"));
  EXPECT_EQ("w/foo", base_name("w/foo"));           // a string gets no slash
  EXPECT_EQ("", base_name("#3"));
  EXPECT_EQ("/test/object_utilities", base_name());
  EXPECT_EQ(LISTENER, base_name(load_object(LISTENER)));
  object clone = clone_object(LISTENER);
  EXPECT_EQ(LISTENER, base_name(clone));
  destruct(clone);
}

void test_test_load_keeps_the_loaded_object() {
  object ob = load_object(LISTENER);
  EXPECT_EQ(1, test_load(LISTENER));
  EXPECT_EQ(ob, find_object(LISTENER));
  EXPECT_EQ(1, test_load("/test/helpers/introspect/base_b"));
  EXPECT_EQ(0, find_object("/test/helpers/introspect/base_b"));  // the trial copy is gone
  // A compile error travels on; the loaded object keeps its name.
  EXPECT(stringp(catch(test_load("/test/helpers/diag/bad"))));
  EXPECT_EQ(ob, find_object(LISTENER));
}

void test_event_calls_each_target_with_the_caller_first() {
  object a = load_object(LISTENER);
  object b = load_object("/test/helpers/introspect/listener2");
  event(({ a, 5, b }), "ping", 1, "two");
  EXPECT_EQ(({ ({ this_object(), 1, "two" }) }), a->query_heard());
  EXPECT_EQ(({ ({ this_object(), 1, "two" }) }), b->query_heard());
  event(a, "ping");
  EXPECT_EQ(({ this_object() }), a->query_heard()[1]);
  event(a, "nosuch");  // no such function: nothing happens
  EXPECT_EQ(2, sizeof(a->query_heard()));
}

void test_heart_beats_lists_objects_with_a_heart_beat() {
  object a = load_object(LISTENER);
  EXPECT_EQ(0, member_array(a, heart_beats()) >= 0);
  a->beat(1);
  EXPECT(member_array(a, heart_beats()) >= 0);
  a->beat(0);
  EXPECT_EQ(-1, member_array(a, heart_beats()));
}

// heart_beats() asks the master whether the caller sees hidden objects; the
// objects that question destructs are not listed (they were, as 0).
void test_heart_beats_lists_none_that_its_question_destructs() {
  object a = clone_object(LISTENER), b = clone_object(LISTENER);
  object seer = clone_object("/test/helpers/introspect/hidden_beater");
  object *listed;
  a->beat(1);
  b->beat(1);
  seer->start(({ a, b }));
  listed = seer->beating();
  EXPECT(!a && !b);
  EXPECT_EQ(-1, member_array(0, listed));
  EXPECT(member_array(seer, listed) >= 0);
  destruct(seer);
}

void test_file_length_counts_newlines() {
  EXPECT_EQ(3, file_length(FILES "three_lines.txt"));
  EXPECT_EQ(1, file_length(FILES "no_final_newline.txt"));
  EXPECT_EQ(0, file_length(FILES "empty.txt"));
  EXPECT_EQ(-2, file_length("/test/helpers/files"));
  EXPECT_EQ(-1, file_length(FILES "missing.txt"));
}

string *tests() {
  return ({ "test_base_name", "test_test_load_keeps_the_loaded_object",
            "test_event_calls_each_target_with_the_caller_first",
            "test_heart_beats_lists_objects_with_a_heart_beat",
            "test_heart_beats_lists_none_that_its_question_destructs", "test_file_length_counts_newlines",
            "test_named_livings", "test_event_reaches_the_inventory",
            "test_get_garbage_lists_unreferenced_clones_without_environment" });
}

// named_livings lists the objects under a living name while they are living.
void test_named_livings() {
  object a = clone_object("/test/helpers/world/thing");
  object b = clone_object("/test/helpers/world/thing");
  object c = clone_object("/test/helpers/world/thing");
  a->live();
  a->name_me("anna");
  b->live();
  b->name_me("bert");
  c->live();  // living but unnamed
  EXPECT(member_array(a, named_livings()) >= 0);
  EXPECT(member_array(b, named_livings()) >= 0);
  EXPECT_EQ(-1, member_array(c, named_livings()));
  b->unlive();
  EXPECT_EQ(-1, member_array(b, named_livings()));
  destruct(a);
  EXPECT_EQ(0, sizeof(filter(named_livings(), (: !objectp($1) :))));
  destruct(b);
  destruct(c);
}

// Given an object, event calls it and then everything in its inventory.
void test_event_reaches_the_inventory() {
  object room = clone_object(LISTENER);
  object a = clone_object(LISTENER);
  object b = clone_object("/test/helpers/introspect/listener2");
  a->move(room);
  b->move(room);
  event(room, "ping", 3);
  EXPECT_EQ(({ ({ this_object(), 3 }) }), room->query_heard());
  EXPECT_EQ(({ ({ this_object(), 3 }) }), a->query_heard());
  EXPECT_EQ(({ ({ this_object(), 3 }) }), b->query_heard());
  // Given an array, only its elements are called.
  event(({ room }), "ping", 4);
  EXPECT_EQ(2, sizeof(room->query_heard()));
  EXPECT_EQ(1, sizeof(a->query_heard()));
  destruct(room);  // its inventory goes with it
}

int garbage_listeners() {
  return sizeof(filter(get_garbage(), (: base_name($1) == LISTENER :)));
}

// get_garbage: clones nothing refers to, outside any environment.
void test_get_garbage_lists_unreferenced_clones_without_environment() {
  int before = garbage_listeners();
  object kept = clone_object(LISTENER);
  EXPECT_EQ(before, garbage_listeners());
  clone_object(LISTENER);
  EXPECT_EQ(before + 1, garbage_listeners());
  clone_object(LISTENER)->move(kept);  // in an environment: not garbage
  EXPECT_EQ(before + 1, garbage_listeners());
  EXPECT_EQ(-1, member_array(kept, get_garbage()));
  EXPECT_EQ(-1, member_array(load_object(LISTENER), get_garbage()));  // not a clone
  foreach (object ob in get_garbage()) destruct(ob);
  EXPECT_EQ(0, garbage_listeners());
  destruct(kept);
}
