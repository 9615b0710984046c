// Inheritance through the object loader: inherited files load first, create
// chains through ::create(), qualified calls, private and nomask rules, and
// the master's inherit_program.
#include <test.h>

#define DIR "/test/helpers/inherit/"

void test_chain_loads_inherits_first() {
  object top = load_object(DIR "top");
  // The loader loaded mid and base on the way.
  EXPECT(find_object(DIR "mid") != 0);
  EXPECT(find_object(DIR "base") != 0);
  // Initialisers ran once each; one create ran the whole chain once.
  EXPECT_EQ(({ 20, 1, "mid+create", 90 }), top->state());
  EXPECT_EQ("top>mid>base", top->who());
}

void test_private_and_nomask_refuse_to_compile() {
  EXPECT_ERROR("Error in loading object '/test/helpers/inherit/bad_nomask'", load_object(DIR "bad_nomask"));
  EXPECT_ERROR("Error in loading object '/test/helpers/inherit/bad_private'", load_object(DIR "bad_private"));
  // The inherited program itself was loaded and is fine.
  EXPECT_EQ(1, load_object(DIR "sealed")->seal());
}

void test_master_supplies_or_refuses_inherits() {
  EXPECT_EQ(84, load_object(DIR "from_master")->twice());
  EXPECT_EQ("master", find_object(DIR "generated")->origin());
  EXPECT_ERROR("Error in loading object '/test/helpers/inherit/denied'", load_object(DIR "denied"));
}

// Code of a second inherit (its functions and variables at offsets in the
// object) calls a function the object overrides and goes on with its own
// variables after each return.
void test_inherited_code_calls_the_objects_own_function() {
  object ob = load_object(DIR "calls");
  EXPECT_EQ(({ 603, 603, 100, 1, ({ "step", "count", "run" }) }), ob->run(3));
  EXPECT_EQ(({ 1206, 1206, 100, 1, ({ "step", "count", "run" }) }), ob->run(3));
}

string *tests() {
  return ({ "test_chain_loads_inherits_first", "test_private_and_nomask_refuse_to_compile",
            "test_master_supplies_or_refuses_inherits",
            "test_inherited_code_calls_the_objects_own_function" });
}
