// foreach with plain, global and reference loop variables, and default
// argument values, run in the driver.
#include <test.h>

int total;

mixed foreach_over(mixed what) {
  foreach (mixed x in what) ;
  return 0;
}

void test_foreach_over_each_kind() {
  int sum;
  string text = "";
  foreach (int x in ({ 1, 2, 3 })) sum += x;
  EXPECT_EQ(6, sum);
  foreach (string k, int v in ([ "a" : 1 ])) text += k + v;
  EXPECT_EQ("a1", text);
  foreach (total in ({ 4, 5 })) sum += total;
  EXPECT_EQ(({ 15, 5 }), ({ sum, total }));
  sum = 0;
  foreach (int c in "ab") sum += c;
  EXPECT_EQ(195, sum);
  // A NUL byte is a character of the text, not its end.
  int *seen = ({});
  foreach (int c in "a\0b") seen += ({ c });
  EXPECT_EQ(({ 'a', 0, 'b' }), seen);
  EXPECT_ERROR("Bad argument 2 to foreach\nExpected: array Got: 1.", foreach_over(1));
}

void test_reference_variables_write_through() {
  int *a = ({ 1, 2, 3 });
  mapping m = ([ "k" : 1 ]);
  foreach (int ref x in a) x *= 10;
  EXPECT_EQ(({ 10, 20, 30 }), a);
  string s = "a\0b";
  int *seen = ({});
  foreach (int ref c in s) seen += ({ c });
  EXPECT_EQ(({ 'a', 0, 'b' }), seen);
  foreach (string k, int ref v in m) v++;
  EXPECT_EQ(([ "k" : 2 ]), m);
}

// Every key present at the start is visited; removed ones read as undefined.
void test_mapping_entries_deleted_during_the_loop() {
  mapping m = ([ 1 : "a", 2 : "b", 3 : "c" ]);
  int seen, gone;
  foreach (int k, mixed v in m) {
    if (!seen) m = ([ k : v ]) + ([]);
    seen++;
  }
  EXPECT_EQ(3, seen);
  m = ([ 1 : "a", 2 : "b", 3 : "c" ]);
  seen = 0;
  foreach (int k, mixed v in m) {
    if (!seen) foreach (int other in keys(m)) if (other != k) map_delete(m, other);
    seen++;
    if (undefinedp(v)) gone++;
  }
  EXPECT_EQ(({ 3, 2, 1 }), ({ seen, gone, sizeof(m) }));
}

int scaled(int a, int by: (: 10 :)) { return a * by; }

void test_default_arguments() {
  EXPECT_EQ(30, scaled(3));
  EXPECT_EQ(6, scaled(3, 2));
  EXPECT_EQ(40, this_object()->scaled(4));
}

string *tests() {
  return ({ "test_foreach_over_each_kind", "test_reference_variables_write_through",
            "test_mapping_entries_deleted_during_the_loop", "test_default_arguments" });
}
