// Destruction from LPC: the destruct efun, values that read as 0 afterwards,
// and the name freed for a new load.
#include <test.h>

#define VICTIM "/test/helpers/destruct/victim"
#define SELF "/test/helpers/destruct/self"

void test_destructed_object_reads_as_zero() {
  object ob = load_object(VICTIM);
  object *held = ({ ob });
  mapping by_name = ([ "ob" : ob ]);
  EXPECT_EQ(1, ob->query_alive());
  destruct(ob);
  EXPECT_EQ(0, ob);
  EXPECT_EQ(0, held[0]);
  EXPECT_EQ(0, by_name["ob"]);
  EXPECT_EQ(0, find_object(VICTIM));
  // The name is free again: a load makes a new object.
  ob = load_object(VICTIM);
  EXPECT(ob != 0);
  EXPECT(ob != held[0]);
  EXPECT_EQ(1, ob->query_alive());
}

void test_destruct_defaults_to_this_object() {
  object ob = load_object(SELF);
  // The call runs to its end after the object went.
  EXPECT_EQ(1, ob->go());
  EXPECT_EQ(0, ob);
  EXPECT_EQ(0, find_object(SELF));
}

string *tests() {
  return ({ "test_destructed_object_reads_as_zero", "test_destruct_defaults_to_this_object" });
}
