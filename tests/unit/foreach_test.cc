// foreach over arrays, mappings, strings and buffers, with plain, global and
// reference loop variables, compiled and run as LPC.
#include <gtest/gtest.h>

#include "lpc_host.h"

namespace {

struct Case {
  const char *body;    // the body of `mixed f()`
  const char *result;  // the value as literal text, or "error: " and the text
};

class ForeachTest : public LpcTest {
 protected:
  void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases)
      EXPECT_EQ(eval(std::string("mixed f() { ") + c.body + " }"), c.result) << c.body;
  }
};

TEST_F(ForeachTest, Arrays) {
  run_cases({
      {"int s; foreach (int x in ({ 1, 2, 3 })) s += x; return s;", "6"},
      {"int s, x; foreach (x in ({ 4, 5 })) s += x; return s + \",\" + x;", "\"9,5\""},
      {"int s; foreach (int x in ({})) s++; return s;", "0"},
      // break leaves through F_EXIT_FOREACH; continue skips to the next element.
      {"int s; foreach (int x in ({ 1, 2, 3, 4 })) { if (x == 3) break; s += x; } return s;", "3"},
      {"int s; foreach (int x in ({ 1, 2, 3, 4 })) { if (x % 2) continue; s += x; } return s;", "6"},
      // return from inside two loops pops both loops' state.
      {"foreach (int x in ({ 1, 2 })) foreach (int y in ({ 3, 4 })) if (y == 4) return x * y; "
       "return 0;",
       "4"},
      // A return from a catch inside an expression, with values of the
      // expression above the loop's state.
      {"mixed e; foreach (int x in ({ 1 })) e = ({ 1, catch { return 7; } })[x]; return e;", "7"},
      {"mixed e; foreach (int x in ({ 1 })) foreach (int ref y in ({ 2 })) "
       "e = ({ 1, catch { foreach (int z in ({ 3 })) return x + y + z; } })[x]; return e;",
       "6"},
      {"int s; foreach (mixed *p in ({ ({ 1, 2 }), ({ 3 }) })) foreach (int x in p) s += x; "
       "return s;",
       "6"},
      {"foreach (int x in 5) ; return 1;",
       "error: Bad argument 2 to foreach\nExpected: array Got: 5.\n"},
  });
}

TEST_F(ForeachTest, GlobalLoopVariables) {
  EXPECT_EQ(eval("int g; mapping h; int f() { int s; foreach (g in ({ 1, 2, 3 })) s += g; "
                 "return s * 10 + g; }"),
            "63");
  EXPECT_EQ(eval("mixed k, v; int f() { int s; foreach (k, v in ([ 1 : 10, 2 : 20 ])) s += k * v; "
                 "return s; }"),
            "50");
}

TEST_F(ForeachTest, Mappings) {
  run_cases({
      {"int ks, vs; foreach (int k, int v in ([ 1 : 10, 2 : 20, 3 : 30 ])) { ks += k; vs += v; } "
       "return ks + \",\" + vs;",
       "\"6,60\""},
      {"foreach (mixed k, mixed v in ({ 1 })) ; return 1;",
       "error: Bad argument 2 to foreach\nExpected: mapping Got: ({ /* sizeof() == 1 */\n  1\n"
       "}).\n"},
  });
}

// The keys are taken when the loop starts: every key that existed then is
// visited, and one removed by the body reads as undefined.
TEST_F(ForeachTest, MappingWhileEntriesAreDeleted) {
  run_cases({
      {"mapping m = ([ 1 : 10, 2 : 20, 3 : 30 ]); int n, u; "
       "foreach (int k, mixed v in m) { "
       "  if (!n) foreach (int other in keys(m)) if (other != k) map_delete(m, other); "
       "  n++; if (undefinedp(v)) u++; } "
       "return n + \",\" + u + \",\" + sizeof(m);",
       "\"3,2,1\""},
      // The same with a reference variable: a removed entry gives a dead
      // reference, the others stay writable.
      {"mapping m = ([ 1 : 10, 2 : 20, 3 : 30 ]); int n, dead; "
       "foreach (int k, int ref v in m) { "
       "  if (!n) foreach (int other in keys(m)) if (other != k) map_delete(m, other); "
       "  n++; if (catch(v += 1)) dead++; } "
       "return n + \",\" + dead + \",\" + (values(m)[0] - 10 * keys(m)[0]);",
       "\"3,2,1\""},
      // Entries added by the body are not visited.
      {"mapping m = ([ 1 : 1 ]); int n; foreach (int k, int v in m) { m[k + 1] = 1; n++; } "
       "return n + \",\" + sizeof(m);",
       "\"1,2\""},
  });
}

TEST_F(ForeachTest, ReferenceVariables) {
  run_cases({
      {"int *a = ({ 1, 2, 3 }); foreach (int ref x in a) x *= 2; return a;",
       "({ /* sizeof() == 3 */\n  2,\n  4,\n  6\n})"},
      {"mapping m = ([ \"a\" : 1, \"b\" : 2 ]); foreach (string k, int ref v in m) v += 10; "
       "return m[\"a\"] + m[\"b\"];",
       "23"},
      // The local that held the last loop's reference is reused each round.
      {"int *a = ({ 1, 2 }); for (int i = 0; i < 3; i++) foreach (int ref x in a) x++; return a;",
       "({ /* sizeof() == 2 */\n  4,\n  5\n})"},
      // A write through the reference changes the character the loop holds.
      {"int s; foreach (int ref c in \"abc\") { if (c == 'b') c = 'B'; s += c; } return s;",
       "262"},
      {"buffer b = to_buffer(\"abc\"); foreach (int ref x in b) x = x + 1; return b[0] + \",\" + b[2];",
       "\"98,100\""},
      // An error leaving the loop ends the reference with the frame's catch.
      {"int *a = ({ 1, 2 }), z; mixed e = catch { foreach (int ref x in a) x = x / z; }; "
       "return stringp(e) + \",\" + sizeof(a);",
       "\"1,2\""},
  });
}

TEST_F(ForeachTest, StringsAndBuffers) {
  run_cases({
      {"int *c = ({}); foreach (int x in \"h\xc3\xa9!\") c += ({ x }); return c;",
       "({ /* sizeof() == 3 */\n  104,\n  233,\n  33\n})"},
      // A letter with a combining mark is one cluster of two code points.
      {"int *c = ({}); foreach (int x in \"e\xcc\x81x\") c += ({ x }); return c;",
       "({ /* sizeof() == 2 */\n  -1,\n  120\n})"},
      // CR LF is one cluster too; plain ASCII steps one byte at a time.
      {"int *c = ({}); foreach (int x in \"a\\r\\nb\") c += ({ x }); return c;",
       "({ /* sizeof() == 3 */\n  97,\n  -1,\n  98\n})"},
      {"int *c = ({}); foreach (int x in \"\xc3\xa9\xcc\x81" "e\") c += ({ x }); return c;",
       "({ /* sizeof() == 2 */\n  -1,\n  101\n})"},
      {"int s; foreach (int x in \"\") s++; return s;", "0"},
      {"int s; foreach (int x in to_buffer(\"ab\")) s += x; return s;", "195"},
  });
}

TEST_F(ForeachTest, CompileErrors) {
  struct {
    const char *source, *message;
  } cases[] = {
      {"void f() { foreach (nothing in ({})) ; }", "'nothing' is not a local or a global variable."},
      {"void f() { foreach (int ref k, int v in ([])) ; }",
       "Mapping key may not be a reference in foreach()"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compile(c.source), nullptr) << c.source;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.source << "\n" << errors;
  }
}

}  // namespace
