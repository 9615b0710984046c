// Class instances made with new(class ...), written in LPC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lpc_host.h"

namespace {

const char *const kClasses =
    "class pt { int x; int y; string s; }\n"
    "class empty { }\n"
    "string order = \"\";\n"
    "int note(string what, int v) { order += what; return v; }\n";

struct Case {
  const char *body;    // the body of `mixed f()`
  const char *result;  // the value as literal text
};

class NewClassTest : public LpcTest {};

TEST_F(NewClassTest, MembersTakeTheirValuesByName) {
  const std::vector<Case> cases = {
      {"class pt p = new(class pt, y: 2, x: 1, s: \"a\"); return ({ p->x, p->y, p->s });",
       "({ /* sizeof() == 3 */\n  1,\n  2,\n  \"a\"\n})"},
      // Members not named are 0; without initialisers every member is.
      {"class pt p = new(class pt, s: \"b\"); return ({ p->x, p->y, p->s });",
       "({ /* sizeof() == 3 */\n  0,\n  0,\n  \"b\"\n})"},
      {"class pt p = new(class pt); return ({ p->x, p->s });", "({ /* sizeof() == 2 */\n  0,\n  0\n})"},
      {"class empty e = new(class empty); return sizeof(e);", "0"},
      // The values are computed in member order, not in the order written.
      {"new(class pt, s: note(\"s\", 0), x: note(\"x\", 1)); return order;", "\"xs\""},
      // As a statement the instance is dropped and the stack stays sound.
      {"int n = 3; new(class pt, x: n); new(class pt); return n + 1;", "4"},
      {"class pt a = new(class pt, x: 1), b = new(class pt, x: 1); return a == b;", "0"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(eval(std::string(kClasses) + "mixed f() { " + c.body + " }"), c.result) << c.body;
  }
}

TEST_F(NewClassTest, Messages) {
  const std::vector<Case> cases = {
      {"mixed f() { return new(class nope); }", "Undefined class 'nope'"},
      {"mixed f() { return new(class pt, x: 1, x: 2); }",
       "Redefinition of member 'x' in instantiation of class 'pt'"},
      {"mixed f() { return new(class pt, z: 1); }", "Class 'pt' has no member 'z'"},
  };
  for (const Case &c : cases) {
    compile(std::string(kClasses) + c.body);
    EXPECT_NE(errors.find(c.result), std::string::npos) << c.body << "\n" << errors;
  }
}

}  // namespace
