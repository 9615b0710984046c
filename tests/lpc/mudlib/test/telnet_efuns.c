// The telnet protocol efuns on objects without a connection (the harness has
// none): the has_ queries answer 0 and the senders return without sending;
// only send_msdp_variable checks its value.  Connected telnet users are
// tested end to end (tests/e2e/test_telnet.py).
#include <test.h>

void test_queries_without_a_connection() {
  object ob = clone_object("/test/helpers/world/thing");
  // ({ efun, result })
  mixed *cases = ({
    ({ "has_mxp", has_mxp(ob) }), ({ "has_gmcp", has_gmcp(ob) }), ({ "has_msp", has_msp(ob) }),
    ({ "has_msdp", has_msdp(ob) }), ({ "has_zmp", has_zmp(ob) }), ({ "has_gmcp()", has_gmcp() }),
  });
  foreach (mixed *c in cases) EXPECT_EQ(c[0] + " 0", c[0] + " " + c[1]);
  destruct(ob);
}

void test_senders_without_a_connection() {
  request_term_type();
  start_request_term_type();
  request_term_size();
  request_term_size(0);
  telnet_nop();
  telnet_ga();
  act_mxp();
  send_zmp("zmp.ping", ({}));
  send_gmcp("Core.Hello {}");
  telnet_msp_oob("!!SOUND(x.wav)");
  send_msdp_variable("HEALTH", 50);
  send_msdp_variable("NAME", "x");
  EXPECT_ERROR("Bad argument 2 to send_msdp_variable()", send_msdp_variable("BAD", ({ 1 })));
  EXPECT_ERROR("Bad argument 2 to send_msdp_variable()", send_msdp_variable("BAD", ([])));
}

string *tests() {
  return ({ "test_queries_without_a_connection", "test_senders_without_a_connection" });
}
