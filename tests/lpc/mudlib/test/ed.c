// The ed efun outside a connection: with no interactive command giver it
// starts nothing and raises nothing, and in_edit() reports no session.
// Sessions themselves run over a real connection (tests/e2e/test_ed_sessions.py).
#include <test.h>

void test_ed_without_a_user_does_nothing() {
  ed("/test/ed.c");
  ed();
  ed("/test/ed.c", "write_cb", "exit_cb", 1, 30);
  EXPECT_EQ(0, in_edit());
  EXPECT_EQ(0, in_edit(this_object()));
}

string *tests() { return ({ "test_ed_without_a_user_does_nothing" }); }
