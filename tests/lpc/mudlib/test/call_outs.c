// Call-outs and heart beats seen from LPC while the main loop has not run
// yet: scheduling, lookup, removal, call_out_info and their errors.  What
// fires when is tested with a running driver (tests/e2e/test_call_outs.py).
#include <test.h>

#define OWNER "/test/helpers/timing/owner"

void tick() {}
void tock(int n) {}
void heart_beat() {}

void cleanup() { remove_call_out(); }

void test_find_and_remove_by_name_take_the_newest() {
  int first = call_out("tick", 20);
  int second = call_out("tick", 50);
  EXPECT(first != second);
  EXPECT_EQ(50, find_call_out("tick"));
  EXPECT_EQ(50, remove_call_out("tick"));
  EXPECT_EQ(20, find_call_out("tick"));
  EXPECT_EQ(-1, find_call_out("tock"));
  EXPECT_EQ(20, remove_call_out("tick"));
  EXPECT_EQ(-1, remove_call_out("tick"));
  cleanup();
}

void test_handles() {
  int h = call_out("tick", 7);
  EXPECT_EQ(7, find_call_out(h));
  EXPECT_EQ(7, remove_call_out(h));
  EXPECT_EQ(-1, find_call_out(h));
  EXPECT_EQ(-1, find_call_out(0));
  EXPECT_EQ(-1, remove_call_out(0));
  // Another object's handle is not ours to find or remove.
  h = OWNER->schedule("tick", 9);
  EXPECT_EQ(-1, find_call_out(h));
  EXPECT_EQ(-1, remove_call_out(h));
  EXPECT_EQ(9, OWNER->find(h));
  EXPECT_EQ(9, OWNER->remove(h));
  cleanup();
}

void test_delays() {
  int left;
  // gametick 1000 ms: whole ticks, a float rounded up to the next tick.
  mixed *cases = ({
    ({ 0, 0 }), ({ -5, 0 }), ({ 3, 3 }), ({ 1.5, 2 }), ({ 0.001, 1 }), ({ -2.5, 0 }),
    // A delay beyond the tick counter stays far in the future.
    ({ 9223372036854775807, 2147483647 }),
  });
  foreach (mixed *c in cases) {
    int h = call_out("tock", c[0], 1);
    EXPECT_EQ(c[1], find_call_out(h));
    remove_call_out(h);
  }
  // Wall-clock call-outs count milliseconds: whole seconds are left, fewer
  // than 100 once a millisecond has passed (ten seconds of room for a
  // loaded machine between the two calls).
  left = find_call_out(call_out_walltime("tick", 100));
  EXPECT(left > 90 && left <= 100);
  EXPECT(find_call_out(call_out_walltime("tick", 9223372036854775807)) > 9000000000000000);
  cleanup();
}

void test_remove_all() {
  call_out("tick", 1);
  call_out((: tock, 2 :), 1);
  EXPECT_EQ(0, remove_call_out());
  EXPECT_EQ(-1, find_call_out("tick"));
  EXPECT_EQ(({}), filter(call_out_info(), (: $1[0] == this_object() :)));
  EXPECT_EQ(0, remove_call_out());
}

void test_call_out_info() {
  object owner = load_object(OWNER);
  mixed *mine;
  call_out("tick", 30);
  call_out((: tock, 5 :), 40);
  owner->schedule("tick", 60);
  mine = filter(call_out_info(), (: $1[0] == this_object() :));
  mine = sort_array(mine, (: $1[2] - $2[2] :));
  EXPECT_EQ(2, sizeof(mine));
  EXPECT_EQ(({ this_object(), "tick", 30 }), mine[0]);
  EXPECT(stringp(mine[1][1]) && mine[1][1] != "tick");
  EXPECT_EQ(40, mine[1][2]);
  // Call-outs of a destructed owner stay pending but are not listed.
  destruct(owner);
  EXPECT_EQ(({}), filter(call_out_info(), (: $1[0] == 0 || $1[1] == "tick" && $1[2] == 60 :)));
  cleanup();
}

void test_zero_delay_nesting_limit() {
  int i;
  mixed err;
  // The other tests of this run may have scheduled zero delays already.
  for (i = 0; i < 1000 && !err; i++) err = catch(call_out("tick", 0));
  EXPECT_EQ("*Nesting call_out(0) level limit exceeded: 1000. \n", err);
  // A positive delay is not limited.
  EXPECT(call_out("tick", 1) > 0);
  cleanup();
}

void test_heart_beat_switch() {
  object owner = load_object(OWNER);
  EXPECT_EQ(0, query_heart_beat(owner));
  mixed *cases = ({
    ({ 3, 3 }), ({ -5, 1 }), ({ 70000, 70000 }),
    // Beyond what an entry holds: clamped, never wrapped.
    ({ 9223372036854775807, 2147483647 }), ({ 0, 0 }), ({ 2, 2 }),
  });
  foreach (mixed *c in cases) {
    owner->beat(c[0]);
    EXPECT_EQ(c[1], query_heart_beat(owner));
  }
  set_heart_beat(4);
  EXPECT_EQ(4, query_heart_beat());
  set_heart_beat(0);
  EXPECT_EQ(0, query_heart_beat(this_object()));
  destruct(owner);
}

string *tests() {
  return ({ "test_find_and_remove_by_name_take_the_newest", "test_handles", "test_delays",
            "test_remove_all", "test_call_out_info", "test_zero_delay_nesting_limit",
            "test_heart_beat_switch" });
}
