// User and connection efuns on objects without a connection (the harness
// has none): each answers its "not connected" value, and input_to finds no
// user to wait on.  Connected users are tested end to end
// (tests/e2e/test_user_input.py).
#include <test.h>

// Gives the requests below a function to name or close over; its empty body leaves nothing to
// observe.
void handler(string line) {}

void test_no_connection_answers() {
  object ob = clone_object("/test/helpers/world/thing");
  // ({ efun, result, expected })
  mixed *cases = ({
    ({ "interactive", interactive(ob), 0 }),
    ({ "in_input", in_input(ob), 0 }),
    ({ "userp", userp(ob), 0 }),
    ({ "wizardp", wizardp(ob), 0 }),
    ({ "query_ip_number", query_ip_number(ob), 0 }),
    ({ "query_ip_name", query_ip_name(ob), 0 }),
    ({ "query_ip_name of 0", query_ip_name(0), 0 }),
    ({ "query_ip_port", query_ip_port(ob), 0 }),
    ({ "query_charmode", query_charmode(ob), -2 }),
    ({ "remove_charmode", remove_charmode(ob), -2 }),
    ({ "remove_get_char", remove_get_char(ob), -2 }),
    ({ "send_nullbyte", send_nullbyte(ob), -2 }),
    ({ "compressedp", compressedp(ob), 0 }),
    ({ "remove_interactive", remove_interactive(ob), 0 }),
    ({ "query_snoop", query_snoop(ob), 0 }),
    ({ "query_notify_fail", query_notify_fail(), 0 }),
    ({ "users", users(), ({}) }),
  });
  // Every efun has already run by now, while the array was built, so an error raised by one ends
  // the test before a single row is compared.
  foreach (mixed *c in cases) {
    // The efun's name is put on both sides so that a mismatch shows its row: for query_charmode
    // both texts end in -2. Comparing "%O" text lets integers and the empty array of users() share
    // one check.
    EXPECT_EQ(c[0] + " " + sprintf("%O", c[2]), c[0] + " " + sprintf("%O", c[1]));
  }
  // Kept out of the table because it raises an error instead of answering; ob must still exist
  // here, so the destruct comes last.
  EXPECT_ERROR("query_idle() of non-interactive object.", query_idle(ob));
  destruct(ob);
}

void test_input_requests_need_a_connected_command_giver() {
  EXPECT_EQ(0, input_to("handler"));
  EXPECT_EQ(0, input_to((: handler :), 1, "extra"));
  EXPECT_EQ(0, get_char("handler", 3));
  EXPECT_EQ(0, in_input());
}

void test_wizard_flag_only_for_connected_objects() {
  enable_wizard();
  EXPECT_EQ(0, wizardp(this_object()));
  disable_wizard();
  EXPECT_EQ(0, wizardp(this_object()));
}

void test_host_name() {
  string name = query_host_name();
  // The name depends on the machine, so only its type and a length of 1 to 399 are checked.
  EXPECT(stringp(name) && strlen(name) > 0 && strlen(name) < 400);
}

string *tests() {
  return ({ "test_no_connection_answers", "test_input_requests_need_a_connected_command_giver",
            "test_wizard_flag_only_for_connected_objects", "test_host_name" });
}
