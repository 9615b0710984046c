// The dump_prog efun: the files it writes (read back by
// tests/e2e/test_dump_prog.py) and the errors it raises.
#include <test.h>

function counts = (: test_counts :);

void test_writes_files() {
  // The one-argument form writes /PROG_DUMP; a file argument that is not a
  // string means /PROG_DUMP too, and comes last so that its flags show.
  dump_prog(this_object());
  dump_prog(this_object(), 3, "/log/dump3");
  dump_prog(this_object(), 1, 5);
  // A program that starts no function of its own has nothing to sort.
  dump_prog(load_object("/test/helpers/dump/inherits_only"), 1, "/log/dump_inherits");
  EXPECT(1);
}

// The master's valid_write runs a call_other of two arguments before the
// one-argument dump_prog takes its own off the stack.
int dump_and_keep(int x) {
  dump_prog(this_object());
  return x;
}

void test_leaves_the_callers_stack_as_it_was() {
  EXPECT_EQ(({ 5, 6, 7 }), ({ 5, dump_and_keep(6), 7 }));
}

void test_errors() {
  mixed not_object = 5;
  EXPECT_ERROR("Bad argument 1 to dump_prog()\nExpected: object Got: 5.", dump_prog(not_object));
  EXPECT_ERROR("Unable to open '/no/such/dir/dump' for writing.",
               dump_prog(this_object(), 0, "/no/such/dir/dump"));
  // The default name is the one refused.
  EXPECT_ERROR("Invalid path '/PROG_DUMP' for writing.",
               load_object("/test/helpers/dump/readonly")->dump());
}

string *tests() {
  // The stack test writes /PROG_DUMP too: first, so that the file read back
  // is the one test_writes_files writes last.
  return ({ "test_leaves_the_callers_stack_as_it_was", "test_writes_files", "test_errors" });
}
