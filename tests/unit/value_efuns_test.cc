// The value efuns run from LPC: allocation, measuring, type tests,
// conversions, member_array, filter and map, mapping helpers, random.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "lpc_host.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/object.h"

namespace {

// Value text on one line: size comments dropped, white space runs joined.
std::string flat(const std::string &text) {
  // Error text goes back untouched: joining white space would turn the newline that ends most
  // driver messages into a space, and the tables expect that newline.
  if (text.rfind("error: ", 0) == 0) return text;
  std::string s = std::regex_replace(text, std::regex(R"(/\* sizeof\(\) == \d+ \*/)"), "");
  s = std::regex_replace(s, std::regex(R"(\s+)"), " ");
  return s;
}

// Helpers compiled into every test object.
const char *const kHelpers = R"(
int twice(int x) { return 2 * x; }
int odd(int x) { return x & 1; }
int is_vowel(int c) { return member_array(c, "aeiou") >= 0; }
int upper(int c) { return c - 32; }
int add(int x, int y) { return x + y; }
int big(mixed x) { if (!intp(x)) return 0; return x > 1; }
)";

// Each expression or body is wrapped as the function f behind kHelpers and compiled afresh, so
// rows share no LPC state. Both methods are public because check_table, a free function, calls
// them through a member pointer.
class ValueEfunsTest : public LpcTest {
 public:
  // The value of one LPC expression on one line, or the error text.
  std::string expr(const std::string &e) {
    return flat(eval(std::string(kHelpers) + "mixed f() { return " + e + "; }"));
  }
  // The value of a function body.
  std::string body(const std::string &b) {
    // The text is used as it stands, so it must hold its own return statement.
    return flat(eval(std::string(kHelpers) + "mixed f() { " + b + " }"));
  }
};

struct Case {
  const char *expr;
  const char *want;
};

// The argument how selects expr or body for the whole table. A mismatch is reported with the row's
// LPC source, and the remaining rows still run.
void check_table(ValueEfunsTest *t, std::string (ValueEfunsTest::*how)(const std::string &),
                 std::initializer_list<Case> cases) {
  for (const Case &c : cases) EXPECT_EQ((t->*how)(c.expr), c.want) << c.expr;
}

// A second argument that is no array goes to every key, so key 1 reads 7, while two arrays are
// paired by position and must match in size. The number in allocate_mapping(10) only reserves
// room, hence size 0. The row with 15001 needs an array limit below that; VmTest sets 15000.
TEST_F(ValueEfunsTest, Allocation) {
  check_table(this, &ValueEfunsTest::expr,
              {
                  {"allocate(3)", "({ 0, 0, 0 })"},
                  {"allocate(2, \"x\")", "({ \"x\", \"x\" })"},
                  {"allocate(0)", "({ })"},
                  {"allocate(-1)", "error: Illegal array size.\n"},
                  {"allocate(15001)", "error: Illegal array size.\n"},
                  {"allocate_mapping(({ 1, 2 }), ({ \"a\", \"b\" }))[2]", "\"b\""},
                  {"allocate_mapping(({ 1, 2 }), 7)[1]", "7"},
                  {"allocate_mapping(({ \"x\", \"y\" }), ({ 1, 2 }))[\"y\"]", "2"},
                  {"sizeof(allocate_mapping(10))", "0"},
                  {"allocate_mapping(({ 1 }), ({ 1, 2 }))",
                   "error: Arrays passed to allocate_mapping() must be the same size\n"},
                  {"sizeof(allocate_buffer(3))", "3"},
                  {"allocate_buffer(-2)", "error: Illegal buffer size.\n"},
              });
}

// Strings are measured in characters, not bytes: "h\xC3\xA9" is three bytes but counts 2. Looking
// up a missing key gives a zero marked undefined, which is still an "int" to typeof; a plain 0, or
// a 0 stored under a key, is not undefined.
TEST_F(ValueEfunsTest, MeasuringAndTypes) {
  check_table(this, &ValueEfunsTest::expr,
              {
                  {"sizeof(({ 1, 2 }))", "2"},
                  {"sizeof(([ 1: 2, 3: 4, 5: 6 ]))", "3"},
                  {"sizeof(\"abc\")", "3"},
                  // One family emoji made of several code points is one character.
                  {"sizeof(\"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\")", "1"},
                  {"strlen(\"h\xC3\xA9\")", "2"},
                  {"sizeof(5)", "0"},
                  {"typeof(0)", "\"int\""},
                  {"typeof(([])[1])", "\"int\""},
                  {"typeof(1.0)", "\"float\""},
                  {"typeof(({}))", "\"array\""},
                  {"typeof(([]))", "\"mapping\""},
                  {"typeof(this_object())", "\"object\""},
                  {"typeof(allocate_buffer(1))", "\"buffer\""},
                  {"({ intp(1), stringp(\"\"), pointerp(({})), arrayp(1), mapp(([])), floatp(1.0), bufferp(\"\") })",
                   "({ 1, 1, 1, 0, 1, 1, 0 })"},
                  {"({ undefinedp(0), undefinedp(([])[1]), nullp(([ 1: 0 ])[1]) })", "({ 0, 1, 0 })"},
                  {"functionp(1)", "0"},
              });
}

// Text is converted as far as it reads as a number, so "12abc" gives 12. A blank string gives an
// undefined zero, but an empty one a plain zero. Floats are cut towards zero and held to the
// largest LPC integer. A four-byte buffer is read as a signed number, high byte first: ff ff ff fe
// is -2, while three bytes give 0.
TEST_F(ValueEfunsTest, Conversions) {
  check_table(this, &ValueEfunsTest::expr,
              {
                  {"to_int(\"12abc\")", "12"},
                  {"to_int(\"  -7\")", "-7"},
                  {"undefinedp(to_int(\"   \"))", "1"},
                  {"({ to_int(\"\"), undefinedp(to_int(\"\")) })", "({ 0, 0 })"},
                  {"to_int(-2.9)", "-2"},
                  {"to_int(1e300)", "9223372036854775807"},
                  {"to_int(to_buffer(({ 0xff, 0xff, 0xff, 0xfe })))", "-2"},
                  {"to_int(to_buffer(({ 1, 2, 3 })))", "0"},
                  {"to_float(3)", "3.000000"},
                  {"to_float(\"2.5kg\")", "2.500000"},
                  {"to_float(\"kg\")", "0.000000"},
                  {"sizeof(to_buffer(\"abc\"))", "3"},
                  {"to_buffer(({ 256 }))", "error: Illegal array item in buffer conversion: must be ints 0..255.\n"},
              });
}

// The third argument is the start index and the fourth holds flags. Flag 1 compares only as many
// characters as the sought string has, so "ab" finds "abc" and "" finds the first string. Flag 2
// searches from the end, giving 2 rather than 0 for ({ 1, 2, 1 }), and is refused for strings.
TEST_F(ValueEfunsTest, MemberArray) {
  check_table(this, &ValueEfunsTest::expr,
              {
                  {"member_array(2, ({ 1, 2, 3 }))", "1"},
                  {"member_array(4, ({ 1, 2, 3 }))", "-1"},
                  {"member_array(1, ({ 1, 2, 1 }), 0, 2)", "2"},
                  {"member_array(1, ({ 1, 2, 1 }), 1)", "2"},
                  {"member_array(\"ab\", ({ \"x\", \"abc\" }))", "-1"},
                  {"member_array(\"ab\", ({ \"x\", \"abc\" }), 0, 1)", "1"},
                  {"member_array(\"\", ({ \"x\" }), 0, 1)", "0"},
                  {"member_array(1.5, ({ 1, 1.5 }))", "1"},
                  {"member_array('c', \"abcabc\", 3)", "5"},
                  {"member_array('c', \"abc\", 4)",
                   "error: Index to start search from in member_array() is > string length.\n"},
                  {"member_array('c', \"abc\", 0, 2)", "error: member_array: can not search backwards in strings"},
                  {"member_array(1, ({ 1 }), -1)", "error: Bad Argument 3 to member_array()\n"},
              });
}

// A missing callback is no error: filter then keeps nothing and map yields zeros. Extra arguments
// follow the element, so add(1, 10) gives 11. For a mapping the callback gets key and value:
// add(1, 2) gives 3, and odd sees the keys 1 and 3, keeping both pairs.
TEST_F(ValueEfunsTest, FilterAndMap) {
  check_table(this, &ValueEfunsTest::expr,
              {
                  {"filter(({ 1, 2, 3, 4, 5 }), \"odd\")", "({ 1, 3, 5 })"},
                  {"filter(({ 1, 2, 3 }), \"odd\", this_object())", "({ 1, 3 })"},
                  {"filter(({ 2, 4 }), \"odd\")", "({ })"},
                  {"filter(({ 1, 2 }), \"no_such_function\")", "({ })"},
                  {"filter(\"education\", \"is_vowel\")", "\"euaio\""},
                  {"filter(\"\", \"is_vowel\")", "\"\""},
                  {"map(({ 1, 2, 3 }), \"twice\")", "({ 2, 4, 6 })"},
                  {"map(({ 1, 2 }), \"add\", this_object(), 10)", "({ 11, 12 })"},
                  {"map(({ 1, 2 }), \"no_such_function\")", "({ 0, 0 })"},
                  {"map(\"abc\", \"upper\")", "\"ABC\""},
                  {"map(\"ab\", \"upper\", \"nowhere\")", "error: Bad argument 3 to map_string.\n"},
                  {"map(([ 1: 2 ]), \"add\")[1]", "3"},
                  {"sizeof(filter(([ 1: 2, 3: 4 ]), \"odd\"))", "2"},
              });
}

// These rows go through body because they need statements. Deleting an absent key leaves the
// mapping as it was, and match_path returns an undefined zero when no prefix fits.
TEST_F(ValueEfunsTest, MappingHelpers) {
  check_table(this, &ValueEfunsTest::body,
              {
                  {"mapping m = ([ \"a\": 1 ]); return ({ keys(m), values(m) });", "({ ({ \"a\" }), ({ 1 }) })"},
                  {"mapping m = ([ 1: 2, 3: 4 ]); map_delete(m, 1); return m;", "([ 3 : 4, ])"},
                  {"mapping m = ([ 1: 2 ]); map_delete(m, 9); return sizeof(m);", "1"},
                  // The longest matching prefix wins; runs of slashes count as one.
                  {"return match_path(([ \"/\": 1, \"/a/\": 2 ]), \"//a//b\");", "2"},
                  {"return match_path(([ \"/a\": 1 ]), \"/a/\");", "1"},
                  {"return match_path(([ \"/\": 1 ]), \"/\");", "1"},
                  {"return undefinedp(match_path(([ \"/x\": 1 ]), \"/y\"));", "1"},
              });
}

TEST_F(ValueEfunsTest, RandomNumbers) {
  // Bounds only: the draws themselves are not predictable.
  EXPECT_EQ(expr("({ random(0), random(-5), secure_random(0), secure_random(1) })"), "({ 0, 0, 0, 0 })");
  // The counter is raised before the draws, so a bad draw returns its round, 1 to 200, which
  // cannot be mistaken for the -1 of success.
  EXPECT_EQ(body("int i = 0; while (i++ < 200) { "
                 "if (member_array(random(3), ({ 0, 1, 2 })) < 0) return i; "
                 "if (member_array(secure_random(3), ({ 0, 1, 2 })) < 0) return i; } return -1;"),
            "-1");
  // The limit is 2 to the 32nd plus 1, so the highest allowed draw, 0x100000000, needs more than
  // 32 bits.
  EXPECT_EQ(body("int i = 0; while (i++ < 50) { int s = secure_random(0x100000001); "
                 "if (s < 0) return s; if (s > 0x100000000) return s; } return -1;"),
            "-1");
}

// Callbacks given as function values (held in the variable fn, an efun
// pointer made natively) and arrays holding a destructed object.
TEST_F(ValueEfunsTest, FunctionValuesAndDestructedElements) {
  // The native code below writes fn and arr as variables 0 and 1, so they must stay the first two
  // declared; kHelpers declares none.
  object_t *ob = load(std::string(kHelpers) + R"(
mixed fn, arr;
mixed fill() { return allocate(3, fn); }
mixed keyed() { return allocate_mapping(({ 1, 2 }), fn)[2]; }
mixed test() { return member_array(fn, ({ 0, 1.5, "a", "b" }), 0, 4); }
mixed kind() { return ({ functionp(fn), typeof(fn) }); }
mixed find_zero() { return member_array(0, arr); }
mixed kept() { return filter(arr, "big"); }
)",
                      "host.c");
  object_t *other = load("int x;", "other.c");
  ASSERT_TRUE(ob && other);
  // Puts a new efun pointer into fn. It is made with ob as the current object, which is restored
  // at once. The old value is released before being overwritten, and the new pointer is stored
  // without a further count, so the variable owns it.
  auto set_fn = [&](int efun) {
    object_t *saved = current_object;
    current_object = ob;
    funptr_t *fp = make_efun_funp(efun, nullptr);
    current_object = saved;
    int_free_svalue(&ob->variables[0]);
    ob->variables[0].type = T_FUNCTION;
    ob->variables[0].subtype = 0;
    ob->variables[0].u.fp = fp;
  };
  // The callback gets the index in allocate and the key in allocate_mapping, so the results are
  // 0.0 to 2.0 and, for key 2, 2.0.
  set_fn(EFUN__to_float);
  EXPECT_EQ(flat(run(ob, "fill")), "({ 0.000000, 1.000000, 2.000000 })");
  EXPECT_EQ(run(ob, "keyed"), "2.000000");
  EXPECT_EQ(flat(run(ob, "kind")), "({ 3, \"function\" })");
  // Flag 4 makes member_array call the function on each element: stringp refuses 0 and 1.5 and
  // accepts "a" at index 2.
  set_fn(EFUN_stringp);
  EXPECT_EQ(run(ob, "test"), "2");

  // ({ 5, <other>, 2 }) with other destructed afterwards.
  array_t *a = allocate_array(3);
  // Only the number is set here; the slot's type is the one allocate_array gave it.
  a->item[0].u.number = 5;
  a->item[2].u.number = 2;
  // The array slot needs its own count on other, since releasing the array gives one up.
  add_ref(other, "test");
  a->item[1].type = T_OBJECT;
  a->item[1].u.ob = other;
  int_free_svalue(&ob->variables[1]);
  ob->variables[1].type = T_ARRAY;
  ob->variables[1].subtype = 0;
  ob->variables[1].u.arr = a;
  // Setting the flag by hand leaves the object in memory and in the array. The search for 0 then
  // finds it at index 1, and filter drops it, keeping 5 and 2.
  other->flags |= O_DESTRUCTED;
  EXPECT_EQ(run(ob, "find_zero"), "1");
  EXPECT_EQ(flat(run(ob, "kept")), "({ 5, 2 })");
}

}  // namespace
