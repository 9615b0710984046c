// Indexing, and assignment through lvalues into arrays, mappings, buffers,
// string characters and slices, run as LPC.
#include <arpa/inet.h>
#include <event2/event.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

#include "backend_libevent.h"
#include "base/internal/rc.h"
#include "lpc_host.h"
#include "test_support.h"
#include "net/interactive.h"
#include "value_builders.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"

namespace {

struct Case {
  const char *body;    // the body of `mixed f()`
  const char *result;  // the value as literal text, or "error: " and the text
};

#define E_ACUTE "e\xcc\x81"
#define FACE "\xf0\x9f\x98\x80"  // U+1F600

class LvaluesTest : public LpcTest {
 protected:
  void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases)
      EXPECT_EQ(eval(std::string("mixed f() { ") + c.body + " }"), c.result) << c.body;
  }
};

TEST_F(LvaluesTest, IndexingFromTheFrontAndTheEnd) {
  run_cases({
      {"mixed a = ({ 1, 2, 3 }); return a[<1];", "3"},
      {"mixed a = ({ 1, 2, 3 }); return a[<0];", "error: Array index out of bounds.\n"},
      {"mixed a = ({ 1, 2, 3 }); return a[<4];", "error: Array index out of bounds.\n"},
      {"mixed a = ({ 1, 2, 3 }); return a[3];", "error: Array index out of bounds.\n"},
      {"mixed a = ({ 1, 2, 3 }); return a[-1];", "error: Array index must be positive or zero.\n"},
      {"mixed a = ({ 1 }); mixed i = \"x\"; return a[i];", "error: Array indexes must be integers.\n"},
      {"buffer b = allocate_buffer(2); return b[<0];", "error: Buffer index out of bounds.\n"},
      {"buffer b = allocate_buffer(2); return b[-1];", "error: Buffer index out of bounds.\n"},
      {"string s = \"abc\"; return ({ s[<0], s[3], s[0], s[<1] });",
       "({ /* sizeof() == 4 */\n  0,\n  0,\n  97,\n  99\n})"},
      {"string s = \"abc\"; return s[4];", "error: String index out of bounds.\n"},
      {"string s = \"abc\"; return s[<4];", "error: String rindex out of bounds.\n"},
      {"string s = \"a" E_ACUTE "c\"; return s[2];", "99"},
      {"string s = \"a" E_ACUTE "c\"; return s[1];",
       "error: String index only work for single codepoint character.\n"},
      {"string s = \"a" E_ACUTE "c\"; return s[<2];",
       "error: String rindex only work for single codepoint character.\n"},
      {"string s = \"" FACE "\"; return s[0];", "128512"},
      {"mapping m = ([ 1: 2 ]); return ({ m[1], undefinedp(m[2]) });",
       "({ /* sizeof() == 2 */\n  2,\n  1\n})"},
      {"mixed x = 0; return x[1];", "error: Value being indexed is zero.\n"},
      {"mixed x = 1.5; return x[1];", "error: Cannot index value of type 'float'.\n"},
  });
}

TEST_F(LvaluesTest, ElementAssignment) {
  run_cases({
      {"mixed a = ({ 1, 2, 3 }); a[<1] = 9; a[0] += 10; return a;",
       "({ /* sizeof() == 3 */\n  11,\n  2,\n  9\n})"},
      {"mixed a = ({ 1, 2, 3 }); a[3] = 1; return a;", "error: Array index out of bounds\n"},
      {"mapping m = ([]); m[\"k\"] = 1; m[\"k\"] += 2; m[\"j\"]++; return m;",
       "([ /* sizeof() == 2 */\n  \"j\" : 1,\n  \"k\" : 3,\n])"},
      {"mixed m = ([]); m[<1] = 1; return m;", "error: Cannot index value of type 'mapping'.\n"},
      {"buffer b = allocate_buffer(2); b[0] = 255; b[<1] = 7; b[<1] -= 2; return ({ b[0], b[1] });",
       "({ /* sizeof() == 2 */\n  255,\n  5\n})"},
      {"buffer b = allocate_buffer(1); b[0] = 255; b[0] += 1; return b[0];",
       "error: Buffer byte value out of range: must be 0..255.\n"},
      {"buffer b = allocate_buffer(1); b[0]--; return b[0];",
       "error: Buffer byte value out of range: must be 0..255.\n"},
      {"buffer b = allocate_buffer(1); b[0] = 256; return b[0];",
       "error: Buffer byte value out of range: must be 0..255.\n"},
      {"buffer b = allocate_buffer(1); b[0] = (mixed)\"a\"; return b[0];", "error: Illegal rhs to byte lvalue\n"},
      {"mixed a = ({ ({ 1, 2 }) }); a[0][1] = 5; return a[0][1];", "5"},
      {"mixed x = 1.5; x[0] = 1; return x;", "error: Cannot index value of type 'float'.\n"},
  });
}

TEST_F(LvaluesTest, CharacterAssignment) {
  run_cases({
      {"string s = \"abc\"; s[1] = 0x1F600; return s;", "\"a" FACE "c\""},
      {"string s = \"abc\"; s[<1] = 'z'; s[0]++; s[1] += 1; return s;", "\"bcz\""},
      {"string s = \"abc\"; return s[0] += 2;", "99"},
      {"string s = \"abc\"; s[1] = 0; return s;", "error: Strings cannot contain 0 byte.\n"},
      {"string s = \"abc\"; s[1] = 0xD800; return s;",
       "error: Strings cannot contain invalid utf8 codepoint.\n"},
      {"string s = \"abc\"; s[1] = -1; return s;",
       "error: Strings cannot contain invalid utf8 codepoint.\n"},
      {"string s = \"abc\"; s[0] -= 'a'; return s;", "error: Strings cannot contain 0 byte.\n"},
      {"string s = \"a" E_ACUTE "\"; s[1] = 'x'; return s;",
       "error: Indexed character is multi-codepoint.\n"},
      {"string s = \"abc\"; s[3] = 'x'; return s;", "error: Index out of bounds in string index lvalue.\n"},
      {"string s = \"abc\"; s[<0] = 'x'; return s;",
       "error: Index out of bounds in string index lvalue.\n"},
      {"string s = \"abc\"; return s[0] = (mixed)\"x\";", "error: Illegal rhs to char lvalue\n"},
      {"string s = \"abc\"; s[0] = (mixed)\"x\"; return s;", "error: Illegal rhs to byte lvalue\n"},
      // A constant the variable shares is copied before the character changes.
      {"string s = \"abc\"; string t = s; s[0] = 'x'; return s + t;", "\"xbcabc\""},
      // A NUL byte inside the text is a character like any other; only the
      // position after the last one is outside.
      {"string s = \"a\\0b\"; s[1] = '-'; return s;", "\"a-b\""},
      {"string s = \"a\\0b\"; s[<2] = '-'; return s;", "\"a-b\""},
      {"string s = \"a\\0b\"; s[1] += '-'; return s;", "\"a-b\""},
      {"string s = \"a\\0b\"; s[1]++; return ({ strlen(s), s[1] });",
       "({ /* sizeof() == 2 */\n  3,\n  1\n})"},
      {"string s = \"\\0\"; return ({ s[0] = 'x', s });", "({ /* sizeof() == 2 */\n  120,\n  \"x\"\n})"},
      {"string s = \"a\\0b\"; s[3] = 'x'; return s;", "error: Index out of bounds in string index lvalue.\n"},
      {"string s = \"a\\0\"; s[2] = 'x'; return s;", "error: Index out of bounds in string index lvalue.\n"},
  });
}

TEST_F(LvaluesTest, RangeAssignmentGrowsAndShrinks) {
  run_cases({
      {"mixed a = ({ 1, 2 }); a[0..-1] = ({ 0 }); return a;",
       "({ /* sizeof() == 3 */\n  0,\n  1,\n  2\n})"},
      {"mixed a = ({ 1, 2 }); a[2..1] = ({ 3 }); return a;",
       "({ /* sizeof() == 3 */\n  1,\n  2,\n  3\n})"},
      {"mixed a = ({ 1, 2, 3 }); a[1..1] = ({}); return a;", "({ /* sizeof() == 2 */\n  1,\n  3\n})"},
      {"mixed a = ({ 1, 2, 3 }); a[<2..<1] = ({ 8, 9 }); return a;",
       "({ /* sizeof() == 3 */\n  1,\n  8,\n  9\n})"},
      {"mixed a = ({ 1, 2, 3 }); return a[0..1] = ({ 7 });", "({ /* sizeof() == 1 */\n  7\n})"},
      {"mixed a = ({ 1 }); a[0..0] = 5; return a;", "error: Illegal rhs to array range lvalue\n"},
      {"mixed a = ({ 1 }); a[0..1] = ({}); return a;",
       "error: The 2nd index to range lvalue must be >= -1 and < sizeof(indexed value)\n"},
      {"mixed a = ({ 1 }); a[2..0] = ({}); return a;",
       "error: The 1st index to range lvalue must be >= 0 and <= sizeof(indexed value)\n"},
      {"buffer b = allocate_buffer(3); b[0..1] = \"hi\"; return ({ b[0], b[1], b[2] });",
       "({ /* sizeof() == 3 */\n  104,\n  105,\n  0\n})"},
      {"buffer b = allocate_buffer(3); b[1..1] = ({ 1, 2, 3 }); return sizeof(b);", "5"},
      {"buffer b = allocate_buffer(3); b[0..0] = ({ 256 }); return b;",
       "error: Illegal array item in buffer conversion: must be ints 0..255.\n"},
      {"string s = \"" FACE "bc\"; s[0..0] = \"a\"; return s;", "\"abc\""},
      {"string s = \"a" E_ACUTE "c\"; s[1..1] = \"XY\"; return s;", "\"aXYc\""},
      {"string s = \"abc\"; s[<1..<1] = \"!!\"; s[0..0] = \"A\"; return s;", "\"Ab!!\""},
      {"string s = \"abc\"; s[0..0] = (mixed)1; return s;", "error: Illegal rhs to string range lvalue.\n"},
      {"string s = \"abc\"; s[0..5] = \"x\"; return s;", "error: push_lvalue_range: invalid ind2"},
      {"string s = \"abc\"; s[5..1] = \"x\"; return s;", "error: push_lvalue_range: invalid ind1"},
      {"mixed x = 1; x[0..1] = ({}); return x;", "error: Range lvalue on illegal type\n"},
  });
}

// Positions counted from the end by the most negative ints lie beyond the
// start: size - k must not wrap round to a position inside.
TEST_F(LvaluesTest, PositionsFromTheEndAtTheLimitsOfTheIntRange) {
#define FAR "int k = -9223372036854775807; int m = k - 1; "
  run_cases({
      {FAR "mixed a = ({ 1, 2, 3 }); a[<k] = 5; return a;", "error: Array index out of bounds\n"},
      {FAR "mixed a = ({ 1, 2, 3 }); a[<m] = 5; return a;", "error: Array index out of bounds\n"},
      {FAR "buffer b = allocate_buffer(2); b[<m] = 5; return b;", "error: Buffer index out of bounds.\n"},
      {FAR "mixed a = ({ 1, 2, 3 }); a[<k..] = ({}); return a;",
       "error: The 1st index to range lvalue must be >= 0 and <= sizeof(indexed value)\n"},
      {FAR "mixed a = ({ 1, 2, 3 }); a[0..<m] = ({}); return a;",
       "error: The 2nd index to range lvalue must be >= -1 and < sizeof(indexed value)\n"},
      {FAR "buffer b = allocate_buffer(2); b[<m..] = \"x\"; return b;",
       "error: The 1st index to range lvalue must be >= 0 and <= sizeof(indexed value)\n"},
      {FAR "string s = \"abc\"; s[<k..] = \"x\"; return s;", "error: push_lvalue_range: invalid ind1"},
      {FAR "string s = \"abc\"; s[0..<m] = \"x\"; return s;", "error: push_lvalue_range: invalid ind2"},
  });
#undef FAR
}

}  // namespace

namespace {

TEST_F(LvaluesTest, References) {
  object_t *ob = load(
      "void bump(int ref x) { x++; x += 10; }\n"
      "mixed local() { int a = 1; bump(ref a); return a; }\n"
      "mixed element() { mixed arr = ({ 1, 2 }); bump(ref arr[1]); return arr; }\n"
      "mixed member() { mapping m = ([ \"k\": 5 ]); bump(ref m[\"k\"]); return m[\"k\"]; }\n"
      "mixed character() { string s = \"abc\"; bump(ref s[0]); return s; }\n"
      "mixed nul() { string s = \"a\\0b\"; bump(ref s[1]); return ({ strlen(s), s[1] }); }\n"
      "mixed each_nul() {\n"
      "  int *seen = ({});\n"
      "  foreach (int ref c in \"\\0a\\0\") { if (!c) c = '-'; seen += ({ c }); }\n"
      "  return seen;\n"
      "}\n"
      "mixed each_bump() {\n"
      "  int *seen = ({});\n"
      "  foreach (int ref c in \"a\\0\") { bump(ref c); seen += ({ c }); }\n"
      "  return seen;\n"
      "}\n");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "local"), "12");
  EXPECT_EQ(run(ob, "element"), "({ /* sizeof() == 2 */\n  1,\n  13\n})");
  EXPECT_EQ(run(ob, "member"), "16");
  EXPECT_EQ(run(ob, "character"), "\"lbc\"");
  // A NUL byte inside the text through a reference and a foreach reference.
  EXPECT_EQ(run(ob, "nul"), "({ /* sizeof() == 2 */\n  3,\n  11\n})");
  EXPECT_EQ(run(ob, "each_nul"), "({ /* sizeof() == 3 */\n  45,\n  97,\n  45\n})");
  EXPECT_EQ(run(ob, "each_bump"), "({ /* sizeof() == 2 */\n  108,\n  11\n})");
}

// A container's count at its top refuses one more holder, as a copy of the
// value does, instead of wrapping to zero and freeing the container under
// its holders: an element reference holds its array or mapping, a buffer put
// into a range and a rebound pointer's bound arguments are held too, and so
// is an array or mapping pushed by the driver.
TEST_F(LvaluesTest, ACountAtItsTopRefusesOneMoreHolder) {
  object_t *other = load("int x;", "other.c");
  ASSERT_NE(other, nullptr);
  object_t *ob = load(
      "mixed *a = ({ 1, 2 });\n"
      "mapping m = ([ \"k\": 5 ]);\n"
      "buffer b = allocate_buffer(2);\n"
      "buffer into = allocate_buffer(4);\n"
      "function f = (: sizeof, ({ 7, 8 }) :);\n"
      "object other;\n"
      "void bump(int ref x) { x++; }\n"
      "mixed element() { bump(ref a[1]); return a[1]; }\n"
      "mixed member() { bump(ref m[\"k\"]); return m[\"k\"]; }\n"
      "mixed range() { into[1..2] = b; return sizeof(into); }\n"
      "mixed rebound() { return evaluate(bind(f, other)); }\n",
      "counts.c");
  ASSERT_NE(ob, nullptr);
  svalue_t *vars = ob->variables;
  vars[5] = object_value(other);
  const uint32_t top = 0xFFFFFFFFu;
  struct Row {
    const char *fun;
    uint32_t *count;
    uint32_t set;        // the count to start from: the call's own copies reach the top
    const char *result;  // with the count as it was
  };
  const Row rows[] = {
      {"element", &vars[0].u.arr->ref, top, "3"},
      {"member", &vars[1].u.map->ref, top, "6"},
      {"range", &vars[2].u.buf->ref, top - 1, "4"},
      {"rebound", &vars[4].u.fp->hdr.args->ref, top, "2"},
  };
  for (const Row &r : rows) {
    uint32_t was = *r.count;
    *r.count = r.set;
    EXPECT_EQ(run(ob, r.fun), "error: Too many references to one value.\n") << r.fun;
    EXPECT_EQ(*r.count, r.set) << r.fun;
    *r.count = was;
    EXPECT_EQ(run(ob, r.fun), r.result) << r.fun;
    EXPECT_EQ(*r.count, was) << r.fun;
  }

  // Pushed by the driver: the count and the stack are left as they were.
  auto push_at_top = [&](refed_t *block, const std::function<void()> &push) {
    uint32_t was = block->ref;
    block->ref = top;
    svalue_t *before = sp;
    std::string error = catch_lpc_error(push);
    bool untouched = block->ref == top && sp == before;
    block->ref = was;
    EXPECT_EQ(error, "Too many references to one value.\n");
    EXPECT_TRUE(untouched);
  };
  push_at_top(vars[0].u.refed, [&] { push_array(vars[0].u.arr); });
  push_at_top(vars[1].u.refed, [&] { push_mapping(vars[1].u.map); });
}

// A container copied element by element into a new one (a slice, a sum that
// copies its one non-empty side, a range assignment that resizes, values(),
// sort_array's working copy, a class taken apart) counts each copy: a refused
// one frees the copies made and leaves the source with the holders it had.
TEST_F(LvaluesTest, ARefusedElementCountFreesTheCopiesMade) {
  object_t *ob = load(
      "class pair { mixed x; mixed y; }\n"
      "mapping m = ([]);\n"
      "mixed *a;\n"
      "mapping h;\n"
      "class pair c;\n"
      "void setup() { a = ({ 1, m, 2 }); h = ([ 1: m ]); c = new(class pair, x: 1, y: m); }\n"
      "mixed slice() { return a[0..1]; }\n"
      "mixed joined() { return ({}) + a; }\n"
      "mixed resized() { mixed *b = ({ 1, 2 }); b[0..0] = a; return b; }\n"
      "mixed column() { return values(h); }\n"
      "mixed sorted() { return sort_array(a, (: 0 :)); }\n"
      "mixed apart() { return disassemble_class(c); }\n",
      "copies.c");
  ASSERT_NE(ob, nullptr);
  run(ob, "setup");
  uint32_t &m = ob->variables[0].u.map->ref;
  const uint32_t &a = ob->variables[1].u.arr->ref;
  const uint32_t m_was = m, a_was = a;
  m = 0xFFFFFFFFu;
  for (const char *fun : {"slice", "joined", "resized", "column", "sorted", "apart"}) {
    EXPECT_EQ(run(ob, fun), "error: Too many references to one value.\n") << fun;
    EXPECT_EQ(a, a_was) << fun;
    EXPECT_EQ(m, 0xFFFFFFFFu) << fun;
  }
  m = m_was;
  EXPECT_EQ(run(ob, "slice"), "({ /* sizeof() == 2 */\n  1,\n  ([ ])\n})");
  EXPECT_EQ(a, a_was);
}

// A record made with several counts takes them all or none, before anything
// changes: a function pointer's owner, program and bound arguments, a
// call-out's object and command giver, a deferred call's command giver, an
// input handler's object and pointer, the two counts exec takes when the
// command giver's connection moves, the count enable_commands takes before
// the object takes commands, an edit session's user and callbacks, and an
// asynchronous request's callback and command giver.  What is built before a
// count is owned by what an error frees: the rows of commands().  The count
// at its top is refused, nothing is made or changed (no edit session, no
// request, no database reservation) and the other counts are as they were.
TEST_F(LvaluesTest, ARefusedCountTakesNoneOfTheOthers) {
  scratch_dir_t scratch;
  scoped_chdir_t in_scratch(scratch.path());
  ASSERT_TRUE(in_scratch.ok);
  object_t *giver = load("int x;\nmixed listed() { return commands(); }\n", "giver.c");
  object_t *to = load("int y;", "to.c");
  ASSERT_NE(giver, nullptr);
  ASSERT_NE(to, nullptr);
  object_t *ob = load(
      "mixed *a = ({ 1 });\n"
      "function g = (: time :);\n"
      "object to, from;\n"
      "int db;\n"
      "int fn(mixed x) { return 1; }\n"
      "mixed to_lfun() { return (: fn, a :); }\n"
      "mixed to_efun() { return (: sizeof, a :); }\n"
      "mixed later() { return call_out(\"fn\", 5, a); }\n"
      "mixed pending() { return find_call_out(\"fn\"); }\n"
      "mixed deferred() { defer((: fn, a :)); return 1; }\n"
      "mixed input() { return input_to(g); }\n"
      "mixed swap() { return exec(to, from); }\n"
      "mixed enable() { enable_commands(); return 1; }\n"
      "mixed edit() { ed(\"/notes\", \"fn\", \"fn\"); return 1; }\n"
      "mixed read() { async_read(\"/notes\", g); return 1; }\n"
      "mixed write() { async_write(\"/notes\", \"x\", 0, g); return 1; }\n"
      "mixed listing() { async_getdir(\"/\", g); return 1; }\n"
      "mixed sql() { async_db_exec(db, \"select 1\", g); return 1; }\n"
      "mixed open_db() { mixed h = db_connect(\"\", \"t.db\"); db = intp(h) ? h : 0; return h; }\n"
      "mixed close_db() { return db_close(db); }\n"
      "mixed act() { add_action(\"fn\", \"look\"); return sizeof(from->listed()); }\n"
      "mixed unact() { return remove_action(\"fn\", \"look\"); }\n"
      "mixed listed() { return from->listed(); }\n",
      "holders.c");
  ASSERT_NE(ob, nullptr);
  const uint32_t top = 0xFFFFFFFFu;
  uint32_t &a = ob->variables[0].u.arr->ref;
  uint32_t &g = ob->variables[1].u.fp->hdr.ref;
  ob->variables[2] = object_value(to);
  ob->variables[3] = object_value(giver);
  const uint32_t a_was = a, g_was = g, ob_was = ob->ref;
  struct Row {
    const char *fun;
    uint32_t *count;
    uint32_t set;  // the count to start from: what the call takes first reaches the top
    const char *error;
  };
  const Row rows[] = {
      {"to_lfun", &ob->prog->func_ref, top, "Too many function pointers to /holders.c.\n"},
      {"to_efun", &ob->ref, top, "Too many references to object /holders.c.\n"},
      {"later", &giver->ref, top, "Too many references to object /giver.c.\n"},
      {"deferred", &giver->ref, top, "Too many references to object /giver.c.\n"},
      {"input", &ob->ref, top, "Too many references to object /holders.c.\n"},
      {"enable", &ob->ref, top, "Too many references to object /holders.c.\n"},
      // The argument's copy and the connection's count reach the top.
      {"swap", &to->ref, top - 2, "Too many references to object /to.c.\n"},
      // The session's user is counted, then the write callback's object
      // reaches the top and the exit callback's is refused.
      {"edit", &ob->ref, top - 1, "Too many references to object /holders.c.\n"},
      {"read", &giver->ref, top, "Too many references to object /giver.c.\n"},
      {"write", &giver->ref, top, "Too many references to object /giver.c.\n"},
      {"listing", &giver->ref, top, "Too many references to object /giver.c.\n"},
      {"sql", &giver->ref, top, "Too many references to object /giver.c.\n"},
      // The action's defining object, listed by the living.
      {"listed", &ob->ref, top, "Too many references to object /holders.c.\n"},
  };
  ASSERT_EQ(run(ob, "open_db").find_first_not_of("0123456789"), std::string::npos);
  CONFIG_INT(CFG_THIS_PLAYER_IN_CALL_OUT) = 1;
  object_t *saved_giver = command_giver;
  command_giver = giver;
  interactive_t user;
  giver->interactive = &user;
  EXPECT_EQ(run(ob, "act"), "1");
  for (const Row &r : rows) {
    uint32_t was = *r.count;
    *r.count = r.set;
    std::string result = run(ob, r.fun);
    EXPECT_EQ(*r.count, r.set) << r.fun;
    *r.count = was;
    EXPECT_EQ(result, std::string("error: ") + r.error) << r.fun;
    EXPECT_EQ(a, a_was) << r.fun;
    EXPECT_EQ(g, g_was) << r.fun;
    EXPECT_EQ(ob->ref, ob_was) << r.fun;
  }
  EXPECT_EQ(user.input_to, nullptr);
  EXPECT_EQ(user.ed_buffer, nullptr);
  // No request left the handle reserved: it closes.
  EXPECT_EQ(run(ob, "close_db"), "1");
  EXPECT_EQ(run(ob, "unact"), "1");
  EXPECT_EQ(giver->interactive, &user);
  EXPECT_EQ(to->interactive, nullptr);
  EXPECT_FALSE(ob->flags & O_ENABLE_COMMANDS);
  EXPECT_EQ(command_giver, giver);
  giver->interactive = nullptr;
  EXPECT_EQ(run(ob, "pending"), "-1");
  command_giver = saved_giver;
  CONFIG_INT(CFG_THIS_PLAYER_IN_CALL_OUT) = 0;
}

// A value whose count is refused on its way to the stack or into a variable
// releases nothing it does not hold and changes nothing: an efun's answer
// (environment()), a variable read after a dropped value, an assignment, a
// function pointer's bound arguments laid before the caller's, an array
// spread into arguments, and the command giver an apply installs.  Refused
// twice, each leaves every other count as it was.
TEST_F(LvaluesTest, ARefusedCountOnTheWayToTheStackReleasesNothingElse) {
  object_t *room = load("int x;", "room.c");
  object_t *it = load("object me() { return this_object(); }", "it.c");
  ASSERT_NE(room, nullptr);
  ASSERT_NE(it, nullptr);
  object_t *ob = load(
      "object it, room;\n"
      "mixed *pair;\n"
      "function bound;\n"
      "mixed held;\n"
      "varargs mixed fn(mixed a, mixed b, mixed c, mixed d) { return 1; }\n"
      "void setup() { pair = ({ room, it }); bound = (: fn, room, 1 :); held = pair; }\n"
      "mixed env() { return environment(it); }\n"
      "mixed read() { it->me(); return room; }\n"
      "mixed assign() { return held = room; }\n"
      "mixed call_bound() { return evaluate(bound, it, it); }\n"
      "mixed spread() { return fn(pair..., it, it); }\n",
      "asker.c");
  ASSERT_NE(ob, nullptr);
  ob->variables[0] = object_value(it);
  ob->variables[1] = object_value(room);
  run(ob, "setup");
  it->super = room;
  room->contains = it;
  const array_t *pair = ob->variables[2].u.arr;
  const uint32_t it_was = it->ref, ob_was = ob->ref, pair_was = pair->ref,
                 bound_was = ob->variables[3].u.fp->hdr.ref, room_was = room->ref;
  const uint32_t top = 0xFFFFFFFFu;
  const char *const object_refused = "error: Too many references to object /room.c.\n";
  const char *const value_refused = "error: Too many references to one value.\n";
  struct Row {
    const char *fun;
    uint32_t set;  // the count to start from: the call's own copies reach the top
    const char *error;
  };
  const Row rows[] = {
      {"env", top, object_refused},
      {"read", top, value_refused},
      // The value assigned is on the stack, counted; its copy is refused.
      {"assign", top - 1, value_refused},
      {"call_bound", top, value_refused},
      {"spread", top, value_refused},
  };
  for (const Row &r : rows) {
    room->ref = r.set;
    for (int i = 0; i < 2; i++) EXPECT_EQ(run(ob, r.fun), r.error) << r.fun;
    EXPECT_EQ(room->ref, r.set) << r.fun;
    room->ref = room_was;
    EXPECT_EQ(it->ref, it_was) << r.fun;
    EXPECT_EQ(ob->ref, ob_was) << r.fun;
    EXPECT_EQ(pair->ref, pair_was) << r.fun;
    EXPECT_EQ(ob->variables[3].u.fp->hdr.ref, bound_was) << r.fun;
    EXPECT_EQ(ob->variables[4].u.arr, pair) << r.fun;
  }

  object_t *giver = command_giver;
  object_t **saved = cgsp;
  room->ref = top;
  EXPECT_EQ(catch_lpc_error([&] { command_giver_guard guard(room); }),
            "Too many references to object /room.c.\n");
  EXPECT_EQ(room->ref, top);
  room->ref = room_was;
  EXPECT_EQ(command_giver, giver);
  EXPECT_EQ(cgsp, saved);

  EXPECT_EQ(run(ob, "spread"), "1");
  EXPECT_EQ(run(ob, "env"), "/room.c");
  it->super = nullptr;
  room->contains = nullptr;
}

// The socket efuns take their callbacks' counts before they open, accept or
// change anything: a refused count leaves no descriptor open and keeps the
// socket's old callbacks, state and address; an owner's count refused while
// an array is built frees the array.
TEST_F(LvaluesTest, ARefusedCallbackCountLeavesSocketsAsTheyWere) {
  event_base *base = event_base_new();
  ASSERT_NE(base, nullptr);
  g_event_base = base;
  object_t *ob = load(
      "function f = (: time :);\n"  // its count is at its top during each row
      "function g = (: time :);\n"  // an old callback
      "int l, c, b, back;\n"
      "int port() { return to_int(explode(socket_address(l, 1), \" \")[1]); }\n"
      "int setup() {\n"
      "  l = socket_create(1, \"r\", \"c\");\n"
      "  socket_bind(l, 0, \"127.0.0.1 0\");\n"
      "  socket_listen(l, \"r\");\n"
      "  c = socket_create(1, g, \"c\");\n"
      "  b = socket_create(1, g, \"c\");\n"
      "  socket_bind(b, 0, \"127.0.0.1 0\");\n"
      "  return port();\n"
      "}\n"
      "void take(int d, object o) { socket_acquire(d, f, \"w\", \"c\"); }\n"
      "mixed create() { return socket_create(1, \"r\", f); }\n"
      "mixed accept() { return socket_accept(l, \"r\", f); }\n"
      "mixed connect() { return socket_connect(c, \"127.0.0.1 \" + port(), f, \"w\"); }\n"
      "mixed listen() { return socket_listen(b, f); }\n"
      "mixed release() { back = socket_release(c, this_object(), \"take\"); return back; }\n"
      "mixed states() { return ({ socket_status(c)[1], socket_status(c)[4], socket_status(b)[1], back }); }\n"
      "mixed accept_now() { return socket_accept(l, \"r\", \"w\") >= 0; }\n"
      "mixed status() { return socket_status(); }\n"
      "void close_all() { for (int d = 0; d < sizeof(socket_status()); d++) socket_close(d); }\n",
      "sockets.c");
  ASSERT_NE(ob, nullptr);
  auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  std::string port = run(ob, "setup");
  // A connection waits to be accepted.
  int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);

  uint32_t &f = ob->variables[0].u.fp->hdr.ref;
  uint32_t &g = ob->variables[1].u.fp->hdr.ref;
  const uint32_t f_was = f, g_was = g;
  std::string before = run(ob, "states");
  EXPECT_EQ(before, "({ /* sizeof() == 4 */\n  \"UNBOUND\",\n  \"\",\n  \"BOUND\",\n  0\n})");
  // The call's own copy of f takes the count to its top.
  f = 0xFFFFFFFFu - 1;
  for (const char *fun : {"create", "accept", "connect", "listen"}) {
    auto open = open_descriptors();
    EXPECT_EQ(run(ob, fun), "error: Too many references to one value.\n") << fun;
    EXPECT_EQ(open_descriptors(), open) << fun;
    EXPECT_EQ(g, g_was) << fun;
  }
  // The acquire refused in the release's callback: the socket is not released.
  EXPECT_EQ(run(ob, "release"), "-31");
  EXPECT_EQ(g, g_was);
  EXPECT_EQ(f, 0xFFFFFFFFu - 1);
  f = f_was;
  EXPECT_EQ(run(ob, "states"), "({ /* sizeof() == 4 */\n  \"UNBOUND\",\n  \"\",\n  \"BOUND\",\n  -31\n})");
  EXPECT_EQ(run(ob, "accept_now"), "1");

  // The owner's count refused while its status, or the master's question
  // about a new socket, is built: what was built goes with the error.
  const uint32_t ob_was = ob->ref;
  ob->ref = 0xFFFFFFFFu;
  for (const char *fun : {"status", "create"})
    EXPECT_EQ(run(ob, fun), "error: Too many references to object /sockets.c.\n") << fun;
  ob->ref = ob_was;

  run(ob, "close_all");
  close(peer);
  g_event_base = nullptr;
  event_base_free(base);
}

}  // namespace

namespace {

TEST_F(LvaluesTest, MappingMembers) {
  run_cases({
      {"mapping m = ([]); m.k = 3; m.k += 1; return ({ m.k, m[\"k\"], undefinedp(m.j) });",
       "({ /* sizeof() == 3 */\n  4,\n  4,\n  1\n})"},
      {"mixed m = 1; return m.k;", "error: Tried to take a member of something that isn't a mapping.\n"},
      {"mixed m = 1; m.k = 2; return m;",
       "error: Tried to take a member of something that isn't a mapping.\n"},
      {"mixed m = 1; return m?.k;", "0"},
      {"mixed m = ([ \"k\": 2 ]); return ({ m?.k, m?.j });", "({ /* sizeof() == 2 */\n  2,\n  0\n})"},
  });
}

}  // namespace
