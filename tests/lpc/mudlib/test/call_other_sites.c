// call_other by a constant name, always from the same call site
// (helpers/call_other/site.c), while what it reaches changes between calls:
// objects of other programs, shadows added and removed, the target
// recompiled or destructed and loaded again, visibility by caller.
#include <test.h>

#define DIR "/test/helpers/call_other/"
#define GEN DIR "generated"
#define VERSION(n) "mixed answer(mixed arg) { return ({ " #n ", arg }); }\n"
#define VERSION_PROTECTED "protected mixed answer(mixed arg) { return ({ 3, arg }); }\n"

object site() { return load_object(DIR "site"); }

void test_objects_of_different_programs_at_one_site() {
  object other = clone_object(DIR "other"), other2 = clone_object(DIR "other");
  object self = site();
  // Alternating programs, the calling object itself among them.
  EXPECT_EQ(({ ({ "other", 1 }), ({ "site", 2 }), ({ "other", 3 }), ({ "other", 4 }), ({ "site", 5 }) }),
            ({ self->at_site(other, 1), self->at_site(self, 2), self->at_site(other2, 3),
               self->at_site(other, 4), self->at_site(self, 5) }));
  destruct(other);
  destruct(other2);
}

void test_protected_function_reached_from_outside_and_from_itself() {
  object a = clone_object(DIR "site"), b = clone_object(DIR "site");
  // The same site and program: b's protected answer() is refused to a, then a
  // reaches its own, then b is refused again.
  EXPECT_EQ(({ 0, ({ "site", 1 }), 0, ({ "site", 2 }) }),
            ({ a->at_site(b, 0), a->at_site(a, 1), a->at_site(b, 0), b->at_site(b, 2) }));
  EXPECT_EQ(0, a->answer(1));
  destruct(a);
  destruct(b);
}

void test_shadow_added_after_the_first_call() {
  object target = clone_object(DIR "other"), shade = clone_object(DIR "shade");
  object self = site();
  EXPECT_EQ(({ "other", 1 }), self->at_site(target, 1));
  EXPECT_EQ(target, shade->shadow_it(target));
  EXPECT_EQ(({ "shade", ({ "other", 2 }) }), self->at_site(target, 2));
  // Gone again: the plain call comes back.
  destruct(shade);
  EXPECT_EQ(({ "other", 3 }), self->at_site(target, 3));
  destruct(target);
}

void test_target_recompiled_between_calls() {
  object self = site(), ob;
  write_file(GEN ".c", VERSION(1), 1);
  ob = load_object(GEN);
  EXPECT_EQ(({ 1, "a" }), self->at_site(ob, "a"));
  write_file(GEN ".c", VERSION(2), 1);
  EXPECT_EQ(1, recompile_object(ob));
  EXPECT_EQ(({ 2, "b" }), self->at_site(ob, "b"));
  // The function turns protected: refused from outside.
  write_file(GEN ".c", VERSION_PROTECTED, 1);
  EXPECT_EQ(1, recompile_object(ob));
  EXPECT_EQ(0, self->at_site(ob, "c"));
  destruct(ob);
}

void test_target_destructed_and_loaded_again() {
  object self = site(), ob;
  write_file(GEN ".c", VERSION(1), 1);
  ob = load_object(GEN);
  EXPECT_EQ(({ 1, 0 }), self->at_site(ob, 0));
  destruct(ob);
  // Its program may be freed and a new one compiled at the same address.
  write_file(GEN ".c", VERSION(2), 1);
  ob = load_object(GEN);
  EXPECT_EQ(({ 2, 0 }), self->at_site(ob, 0));
  destruct(ob);
  write_file(GEN ".c", VERSION_PROTECTED, 1);
  ob = load_object(GEN);
  EXPECT_EQ(0, self->at_site(ob, 0));
  destruct(ob);
  rm(GEN ".c");
}

// The callee runs on in the caller's interpreter loop: what it sees, and
// the caller's values around the call, must be as for any other call.
void test_callee_runs_within_the_callers_loop() {
  object callee = clone_object(DIR "callee");
  EXPECT_EQ(({ this_object(), "call_other", callee, ({ "context", "test_callee_runs_within_the_callers_loop" }) }),
            callee->context());
  // Values pushed before and after each call stay where they were.
  EXPECT_EQ(({ 1, 6, 2, ({ "a", ({ "b", 3 }) }), 3, 40, 5, 10 }),
            ({ 1, callee->return_inside_catch(5), 2, callee->collect("a", "b", 3), 3,
               callee->scaled(4), 5, callee->scaled(1) }));
  EXPECT_EQ(({ "a", ({}) }), callee->collect("a"));
  // An unknown function gives 0 in place.
  EXPECT_EQ(({ 1, 0, 2 }), ({ 1, callee->no_such_function(1, 2), 2 }));
  destruct(callee);
}

void test_error_in_callee_caught_by_caller() {
  object callee = clone_object(DIR "callee");
  mixed err;
  // Twice from the same place: a remembered call unwinds the same way.
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(({ 1, "*boom\n", 2 }), ({ 1, catch(callee->fail("boom")), 2 }));
    err = catch {
      callee->fail("again");
    };
    EXPECT_EQ("*again\n", err);
  }
  EXPECT_ERROR("deep", load_object(DIR "caller")->ask(callee, "fail", "deep"));
  EXPECT_EQ(({ ({ 1, ({}) }), 1 }), load_object(DIR "caller")->ask(callee, "collect", 1));
  destruct(callee);
}

void test_callee_destructs_its_caller_or_itself() {
  object callee = clone_object(DIR "callee");
  object caller = clone_object(DIR "caller");
  EXPECT_EQ(({ 7, 0 }), caller->ask(callee, "destruct_caller"));
  EXPECT(!caller);
  caller = clone_object(DIR "caller");
  EXPECT_EQ(({ 8, 1 }), caller->ask(callee, "destruct_self"));
  EXPECT(!callee);
  destruct(caller);
}

// One place calling with as many, fewer and more arguments than declared,
// after the call with as many is remembered.
void test_argument_counts_at_one_site() {
  object callee = clone_object(DIR "callee"), caller = clone_object(DIR "caller");
  EXPECT_EQ(({ ({ ({ 1, 2 }), 1 }), ({ ({ 3, 4 }), 1 }), ({ ({ 5, 0 }), 1 }),
               ({ ({ 6, 7 }), 1 }), ({ ({ 9, 10 }), 1 }), ({ ({ 1, ({}) }), 1 }) }),
            ({ caller->ask(callee, "pair", 1, 2), caller->ask(callee, "pair", 3, 4),
               caller->ask(callee, "pair", 5), caller->ask(callee, "pair", 6, 7, 8),
               caller->ask(callee, "pair", 9, 10), caller->ask(callee, "collect", 1) }));
  EXPECT_EQ(({ ({ ({ ({ 1, 2 }), 0 }), 1 }), ({ ({ ({ 3, 4 }), 0 }), 1 }),
               ({ ({ ({ 5, 0 }), 1 }), 1 }), ({ ({ ({ 6, 7 }), 0 }), 1 }) }),
            ({ caller->ask(callee, "pair_and_local", 1, 2),
               caller->ask(callee, "pair_and_local", 3, 4),
               caller->ask(callee, "pair_and_local", 5),
               caller->ask(callee, "pair_and_local", 6, 7, 8) }));
  destruct(caller);
  destruct(callee);
}

string *tests() {
  return ({ "test_objects_of_different_programs_at_one_site",
            "test_protected_function_reached_from_outside_and_from_itself",
            "test_shadow_added_after_the_first_call", "test_target_recompiled_between_calls",
            "test_target_destructed_and_loaded_again", "test_callee_runs_within_the_callers_loop",
            "test_error_in_callee_caught_by_caller", "test_callee_destructs_its_caller_or_itself",
            "test_argument_counts_at_one_site" });
}
