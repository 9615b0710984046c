// The efuns error and throw.
#include <test.h>

void raise(string text) { error(text); }

void test_error_text() {
  // One trailing newline is dropped and one added; the text is no format.
  EXPECT_EQ("*boom\n", catch(error("boom")));
  EXPECT_EQ("*boom\n", catch(error("boom\n")));
  EXPECT_EQ("*two\n\n", catch(error("two\n\n")));
  EXPECT_EQ("*100% %s %d\n", catch(error("100% %s %d")));
  EXPECT_EQ("*\n", catch(error("")));
  // An error in a called object unwinds to the catch here.
  EXPECT_EQ("*deep\n", catch(this_object()->raise("deep")));
}

void test_long_error_text_is_cut_at_a_character_boundary() {
  string text = "\u00e9";
  string caught;
  while (strlen(text) < 70000) text += text;
  // "x" and then two-byte characters: byte 65532 falls inside one.
  caught = catch(error("x" + text));
  // 65531 bytes kept: "x" and 32765 whole characters, between "*" and "\n"
  // (strlen and ranges count characters).
  EXPECT_EQ(1 + 1 + 32765 + 1, strlen(caught));
  EXPECT_EQ("*x\u00e9", caught[0..2]);
  EXPECT_EQ("\u00e9\n", caught[<2..]);
}

void test_throw_gives_the_value_to_the_catch() {
  EXPECT_EQ(({ 1, "two", ([ 3: 4 ]) }), catch(throw(({ 1, "two", ([ 3: 4 ]) }))));
  EXPECT_EQ("plain", catch(throw("plain")));
  EXPECT_EQ(0, catch(throw(0)));
  // The catch of an error after a throw yields the error, not the old value.
  catch(throw("old"));
  EXPECT_EQ("*new\n", catch(error("new")));
}

string *tests() {
  return ({ "test_error_text", "test_long_error_text_is_cut_at_a_character_boundary",
            "test_throw_gives_the_value_to_the_catch" });
}
