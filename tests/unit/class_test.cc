// Class declarations and member access: -> and . on classes, mappings and
// mixed values, optional access, and what the compiler refuses.
#include <gtest/gtest.h>

#include <string>

#include "lpc_host.h"

namespace {

const char *const kClasses =
    "class pt { int x; string *names; }\n"
    "class box { class pt inner; mapping m; }\n";

class ClassTest : public LpcTest {};

TEST_F(ClassTest, MemberAccessAndAssignment) {
  struct {
    const char *body, *result;
  } cases[] = {
      {"class pt p = new(class pt, x: 3); p->x += 2; p.names = ({ \"a\" }); "
       "return p->x + sizeof(p.names);",
       "6"},
      // Members of members, and a member as an indexed lvalue.
      {"class box b = new(class box, inner: new(class pt, names: ({ \"a\", \"b\" }))); "
       "b->inner->names[1] = \"c\"; b->inner.x++; return b->inner->names[1] + b->inner->x;",
       "\"c1\""},
      // A mixed value holding a class reaches the member by its name.
      {"mixed v = new(class pt, x: 7); return v->x;", "7"},
      // . on a mapping reads the key; ?. and .? tolerate a missing container.
      {"mapping m = ([ \"k\" : 4 ]); return m.k;", "4"},
      {"mixed z; return z?.k;", "0"},
      {"mixed z; return z?.[\"k\"];", "0"},
      {"mapping m = ([ \"k\" : 5 ]); return m?.k + m.?[\"k\"];", "10"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(eval(std::string(kClasses) + "mixed f() { " + c.body + " }"), c.result) << c.body;
  }
}

TEST_F(ClassTest, Messages) {
  struct {
    const char *source, *message;
  } cases[] = {
      {"class pt { int x; } int f(class pt p) { return p->y; }", "Class 'pt' has no member 'y'"},
      {"mixed f(mapping m) { return m->k; }", "Left argument of -> is not a class"},
      {"class pt { int x; } class pt { string x; }", "Illegal to redefine class 'pt'"},
      {"class pt { void x; }", "Illegal to declare class member of type void."},
      {"class A { int x; } y;", "Variable declaration cannot follow a class body directly"},
      {"class pt { int x; } int f(class pt p) { string s = p->x; return 1; }",
       "Type mismatch ( string vs int ) when initializing s"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compile(c.source), nullptr) << c.source;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.source << "\n" << errors;
  }
  // The same definition again is allowed, and so is a typed global after it.
  EXPECT_NE(compile("class A { int x; } class A { int x; } class A y; int z;"), nullptr) << errors;
}

}  // namespace
