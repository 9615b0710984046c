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
  // The message is read as a C string: a NUL in it is written as \x00, and
  // the text after it and the newline stay.
  EXPECT_EQ("*a\\x00b\n", catch(error("a\0b\n")));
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

int count(mixed *args...) { return sizeof(args); }
void later(mixed *args...) {}

// The next calls and a call-out made after a caught error in the second
// spread of a call (the first worked): ({ error, counts, call-out, local }).
mixed *after_failed_spread(int overflow, int call_out_first) {
  mixed three = ({ 10, 20, 30 }), big = allocate(15000), bad = 5;
  mixed *counts, *pending;
  int handle;
  string local = "kept";
  // Five arrays of 15000 do not fit on the value stack.
  mixed e = overflow ? catch(count(three..., big..., big..., big..., big..., big...))
                     : catch(count(three..., bad...));
  if (!call_out_first) counts = ({ count(1), count(1, 2) });
  handle = call_out("later", 30, "x");
  pending = filter(call_out_info(), (: $1[0] == this_object() :));
  remove_call_out(handle);
  if (call_out_first) counts = ({ count(1), count(1, 2) });
  return ({ e, counts, pending, local });
}

void test_a_failed_spread_leaves_no_arguments_to_later_calls() {
  foreach (int overflow in ({ 0, 1 })) {
    string e = overflow ? "*stack overflow" : "*Item being expanded with ... is not an array\n";
    foreach (int call_out_first in ({ 0, 1 })) {
      EXPECT_EQ(({ e, ({ 1, 2 }), ({ ({ this_object(), "later", 30 }) }), "kept" }),
                after_failed_spread(overflow, call_out_first));
    }
  }
}

string *tests() {
  return ({ "test_error_text", "test_long_error_text_is_cut_at_a_character_boundary",
            "test_throw_gives_the_value_to_the_catch",
            "test_a_failed_spread_leaves_no_arguments_to_later_calls" });
}
