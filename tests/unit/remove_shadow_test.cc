// remove_shadow on shadow chains built by hand (the links are all it
// touches): the neighbours of the removed object are joined.
#include <gtest/gtest.h>

#include "lpc_host.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"

void f_remove_shadow();

namespace {

class RemoveShadowTest : public LpcTest {
 protected:
  LPC_INT remove(object_t *ob) {
    push_object(ob);
    f_remove_shadow();
    LPC_INT r = sp->u.number;
    pop_stack();
    return r;
  }
};

TEST_F(RemoveShadowTest, TheMiddleOfAChainOfThreeLeavesTheOuterTwoLinked) {
  object_t *a = load("int x;", "a.c");
  object_t *b = load("int x;", "b.c");
  object_t *c = load("int x;", "c.c");
  ASSERT_TRUE(a && b && c);
  // c shadows b, which shadows a.
  a->shadowed = b;
  b->shadowing = a;
  b->shadowed = c;
  c->shadowing = b;
  EXPECT_EQ(remove(b), 1);
  EXPECT_EQ(a->shadowed, c);
  EXPECT_EQ(c->shadowing, a);
  EXPECT_EQ(b->shadowing, nullptr);
  EXPECT_EQ(b->shadowed, nullptr);
  EXPECT_EQ(remove(b), 0) << "b is in no chain any more";
  // The top of a chain: the shadowed object is left alone.
  EXPECT_EQ(remove(c), 1);
  EXPECT_EQ(a->shadowed, nullptr);
  EXPECT_EQ(c->shadowing, nullptr);
}

}  // namespace
