// The develop efuns: debug_info, refs and dump_stralloc.
#include <test.h>

#define TOP "/test/helpers/introspect/top"

// Raised only around the refused dump in the last test; refuse_writes() hands it to callers
// outside this object.
int refuse;
int refuse_writes() { return refuse; }

void test_debug_info_object_state() {
  object ob = load_object(TOP);
  string text = debug_info(0, ob);
  string *lines = explode(text, "\n");
  // Flags are checked by position (0, 3 and 10), so a flag line added ahead of these shifts the
  // indexes.
  EXPECT_EQ("O_HEART_BEAT      : FALSE", lines[0]);
  EXPECT_EQ("O_CLONE           : FALSE", lines[3]);
  EXPECT_EQ("O_CLONE           : TRUE", explode(debug_info(0, clone_object(TOP)), "\n")[3]);
  EXPECT_EQ("O_NOTIFY_DESTRUCT : FALSE", lines[10]);
  EXPECT(member_array("name        : '" + TOP + "'", lines) >= 0);
  load_object("/test/helpers/introspect/listener")->beat(1);
  lines = explode(debug_info(0, load_object("/test/helpers/introspect/listener")), "\n");
  EXPECT_EQ("O_HEART_BEAT      : TRUE", lines[0]);
  // Notify-destruct is a flag of its own.
  EXPECT_EQ("O_NOTIFY_DESTRUCT : FALSE", lines[10]);
  // The listener is the shared loaded object, not a clone, so its heart beat would otherwise go on
  // after this test.
  load_object("/test/helpers/introspect/listener")->beat(0);
}

void test_debug_info_program_and_variables() {
  object ob = load_object(TOP);
  string *lines = explode(debug_info(1, ob), "\n");
  EXPECT_EQ("Name " + TOP + ".c", lines[1]);
  // The prefix is exactly 16 characters, so the slice drops whatever follows the parenthesis.
  EXPECT_EQ("num inherits 2 (", lines[7][0..15]);
  EXPECT_EQ("a1:   0\na2:   0\nb1:   0\nown:   1\nsecret:   7\n", debug_info(2, ob));
  EXPECT_ERROR("Bad Argument 1 to debug_info()", debug_info(3, ob));
}

void test_refs() {
  mixed *a = ({ 1 });
  mixed *b = a;
  EXPECT_EQ(-1, refs(5));
  // The array is held by a, b and the efun's own argument; refs() leaves the argument out, so 3 -
  // 1 = 2.
  EXPECT_EQ(2, refs(a));
  b = 0;
  EXPECT_EQ(1, refs(a));
  EXPECT_EQ(0, refs(([ 1: 2 ])));  // a fresh literal: the argument only
}

void test_dump_stralloc_writes_and_returns_the_listing() {
  string text = dump_stralloc("/log/strings.dump");
  EXPECT(strlen(text) > 0);
  refuse = 1;
  EXPECT_ERROR("Invalid path '/log/refused.dump' for writing.", dump_stralloc("/log/refused.dump"));
  // Left at 1, it would keep reporting refusal for later writes.
  refuse = 0;
}

string *tests() {
  return ({ "test_debug_info_object_state", "test_debug_info_program_and_variables", "test_refs",
            "test_dump_stralloc_writes_and_returns_the_listing" });
}
