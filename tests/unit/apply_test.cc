/*
 * Exercises calls by function name: each test assembles a small bytecode program, wraps it in an
 * object, pushes arguments on the VM stack and checks what comes back from apply(), safe_apply()
 * or an efun callback. The stack pointer is compared with base_sp as well as the result, because
 * the callee side has to consume the arguments on success, refusal and error alike. The
 * interpreter's state is global, so tests that change current_object, shadow links or
 * too_deep_error put them back themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm_test_fixture.h"

namespace {

class ApplyTest : public VmTest {};

// A program whose functions return a constant.
program_t *returning(const char *file, std::initializer_list<std::pair<const char *, int>> funs,
                     uint16_t flags = DECL_PUBLIC) {
  ProgramBuilder b(file);
  // No arguments and no locals: the pushed constant is the result, so the returned number tells a
  // test which program's function ran.
  for (auto [name, value] : funs) b.function(name, 0, 0, flags).number(value).op(F_RETURN);
  return b.build();
}

// A failed call yields null but still consumes its arguments. The caller must not pop them again,
// or it would remove values of its own.
TEST_F(ApplyTest, MissingFunctionOrDestructedObjectGiveNoResult) {
  object_t *ob = object(returning("a.c", {{"f", 1}}));
  push_number(1);
  push_number(2);
  EXPECT_EQ(apply("nonexistent", ob, 2, ORIGIN_DRIVER), nullptr);
  EXPECT_EQ(sp, base_sp) << "the arguments are gone";

  object_t *gone = make_test_object(returning("b.c", {{"f", 1}}), "gone");
  // Only the flag is set; no destruct code runs. The object therefore stays allocated until
  // free_object below, and both applies can still look at it.
  gone->flags |= O_DESTRUCTED;
  push_number(1);
  EXPECT_EQ(safe_apply("f", gone, 1, ORIGIN_DRIVER), nullptr);
  push_number(1);
  EXPECT_EQ(apply("f", gone, 1, ORIGIN_DRIVER), nullptr);
  EXPECT_EQ(sp, base_sp);
  free_object(&gone, "test");

  svalue_t *ret = apply("f", ob, 0, ORIGIN_DRIVER);
  // A result lives in the one global apply_ret_value, so it has to be read before another apply
  // replaces it.
  ASSERT_EQ(ret, &apply_ret_value);
  EXPECT_EQ(ret->u.number, 1);
}

// Which origins may call which visibility; refusals write a debug line.
TEST_F(ApplyTest, Visibility) {
  ProgramBuilder b("vis.c");
  b.function("pub", 0, 0, DECL_PUBLIC).op(F_CONST1).op(F_RETURN);
  b.function("prot", 0, 0, DECL_PROTECTED).op(F_CONST1).op(F_RETURN);
  b.function("priv", 0, 0, DECL_PRIVATE).op(F_CONST1).op(F_RETURN);
  b.function("hid", 0, 0, DECL_HIDDEN).op(F_CONST1).op(F_RETURN);
  // With no visibility bit at all, even the least demanding origin, the driver, is refused, and
  // the log says "unknown".
  b.function("none", 0, 0, 0).op(F_CONST1).op(F_RETURN);
  object_t *ob = object(b.build(), "vis_ob");
  object_t *other = object(returning("other.c", {{"x", 0}}), "other_ob");

  struct Row {
    const char *fun;
    int origin;
    object_t *caller;  // current_object during the apply
    const char *refusal;  // null: allowed
  };
  // From weakest to strongest the order is hidden, private, protected, public. A call_other from
  // another object needs public, so "prot" fails there. From the object itself private is enough,
  // so "prot" and "priv" pass and only "hid" fails. The driver accepts hidden.
  const Row rows[] = {
      {"pub", ORIGIN_CALL_OTHER, other, nullptr},
      {"prot", ORIGIN_CALL_OTHER, other, "needs: public, has: protected"},
      {"priv", ORIGIN_CALL_OTHER, other, "needs: public, has: private"},
      {"prot", ORIGIN_CALL_OTHER, ob, nullptr},
      {"priv", ORIGIN_CALL_OTHER, ob, nullptr},
      {"hid", ORIGIN_CALL_OTHER, ob, "needs: private, has: hidden"},
      {"priv", ORIGIN_INTERNAL, other, nullptr},
      {"hid", ORIGIN_DRIVER, nullptr, nullptr},
      {"none", ORIGIN_DRIVER, nullptr, "needs: hidden, has: unknown"},
  };
  for (const Row &row : rows) {
    current_object = row.caller;
    // Output is captured for allowed rows too, since they must log nothing.
    testing::internal::CaptureStdout();
    svalue_t *ret = apply(row.fun, ob, 0, row.origin);
    std::string log = testing::internal::GetCapturedStdout();
    current_object = nullptr;
    if (!row.refusal) {
      EXPECT_NE(ret, nullptr) << row.fun << " " << row.origin;
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_EQ(ret, nullptr) << row.fun << " " << row.origin;
    EXPECT_NE(log.find("apply() with insufficient permission: \ncob: "), std::string::npos);
    EXPECT_NE(log.find(std::string("ob: vis_ob, function: ") + row.fun), std::string::npos);
    EXPECT_NE(log.find(row.refusal), std::string::npos) << log;
  }
}

TEST_F(ApplyTest, ShadowsTakeTheCallExceptFromThemselves) {
  object_t *ob = object(returning("ob.c", {{"f", 1}, {"g", 3}}), "ob");
  object_t *sh = object(returning("sh.c", {{"f", 2}}), "sh");
  // A shadow is linked in both directions: the target's shadowed leads to the shadow, and the
  // shadow's shadowing leads back.
  ob->shadowed = sh;
  sh->shadowing = ob;

  svalue_t *ret = apply("f", ob, 0, ORIGIN_DRIVER);
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->u.number, 2) << "the shadow answers";
  ret = apply("g", ob, 0, ORIGIN_DRIVER);
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->u.number, 3) << "what the shadow lacks, the object answers";
  // With the shadow as the current object, its call to ob must skip the redirection. Otherwise f
  // in the shadow could not call the f it covers without reaching itself again.
  current_object = sh;
  ret = apply("f", ob, 0, ORIGIN_CALL_OTHER);
  current_object = nullptr;
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->u.number, 1) << "the shadow reaches the object itself";

  // The links were set by hand without taking references, so they are undone before the objects go
  // away.
  ob->shadowed = sh->shadowing = nullptr;
}

TEST_F(ApplyTest, SafeApplyReportsAndRecovers) {
  ProgramBuilder b("err.c");
  // Defined first, this is function 0, the one f calls. The prototype bit makes that call an
  // error, so the body is not reached.
  b.function("proto", 0, 0, DECL_PUBLIC | FUNC_PROTOTYPE).op(F_RETURN_ZERO);
  b.function("f", 2).number(5).call(0, 0).op(F_RETURN);
  object_t *ob = object(b.build());
  push_number(100);  // something of the caller's below the arguments
  push_number(1);
  push_number(2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(safe_apply("f", ob, 2, ORIGIN_DRIVER), nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Undefined function called: proto\n"), std::string::npos);
  // The stack held 100, 1, 2; recovery removes 1 and 2 and leaves the caller's 100 on top.
  EXPECT_EQ(sp, base_sp + 1) << "only the arguments are gone";
  EXPECT_EQ(sp->u.number, 100);
  // The context safe_apply set up for catching must be unlinked again, or a later error would jump
  // to a frame that no longer exists.
  EXPECT_EQ(current_error_context, nullptr);
  pop_stack();
}

// f(a, b) with one local returns b: surplus arguments are released,
// missing ones are undefined; a full control stack refuses the call and
// releases the arguments.
TEST_F(ApplyTest, FrameOfACallByName) {
  ProgramBuilder b("frame.c");
  // Locals are numbered after the arguments: a is 0, b is 1, and the function's own local is 2.
  b.function("f", 2, 1).local(1).op(F_RETURN);
  b.function("g", 2, 1).local(2).op(F_RETURN);
  object_t *ob = object(b.build());

  struct Row {
    const char *fun;
    int num_arg;
    int64_t number;
    int subtype;
  };
  // With 1, 2, 3 pushed, f returns b, which is 2. The same call to g reads local 2, exactly where
  // the surplus 3 was pushed, so a result of 3 would mean that slot was not cleared. The subtype
  // separates an undefined zero from an ordinary one.
  const Row rows[] = {
      {"f", 3, 2, 0},                  // the third argument is dropped
      {"f", 1, 0, T_UNDEFINED},        // b missing
      {"g", 3, 0, T_UNDEFINED},        // the local starts undefined
  };
  for (const Row &r : rows) {
    for (int i = 1; i <= r.num_arg; i++) push_number(i);
    svalue_t *ret = apply(r.fun, ob, r.num_arg, ORIGIN_DRIVER);
    ASSERT_NE(ret, nullptr) << r.fun << "/" << r.num_arg;
    EXPECT_EQ(ret->type, T_NUMBER);
    EXPECT_EQ(ret->u.number, r.number) << r.fun << "/" << r.num_arg;
    EXPECT_EQ(ret->subtype, r.subtype) << r.fun << "/" << r.num_arg;
    EXPECT_EQ(sp, base_sp);
  }

  // Fill all but one frame: the catch takes the last one.
  control_stack_t *saved = csp;
  while (csp < control_stack + CONTROL_STACK_SIZE - 2) push_control_stack(FRAME_FAKE);
  // Recovery from the error has to bring csp back to this frame, dropping the one the catch added.
  control_stack_t *below_catch = csp;
  EXPECT_EQ(catch_lpc_error([&] {
              copy_and_push_string("an allocated argument");
              apply("f", ob, 1, ORIGIN_DRIVER);
            }),
            "Too deep recursion.\n");
  EXPECT_EQ(csp, below_catch);
  EXPECT_EQ(sp, base_sp);
  while (csp > saved) remove_fake_frame();
  // This flag is global and outlives the caught error, so it is cleared for whatever runs next.
  too_deep_error = 0;
}

// check_co_args with the parameter types f(int a, string b).
TEST_F(ApplyTest, CallOtherTypeCheck) {
  ProgramBuilder b("typed.c");
  b.function("f", 2).op(F_CONST1).op(F_RETURN);
  program_t *prog = b.build();
  // One entry per parameter, in order; type_start gives function 0 the index of its first entry.
  static uint16_t types[] = {4, 5};
  static uint16_t starts[] = {0};
  prog->argument_types = types;
  prog->type_start = starts;
  object_t *ob = object(prog);
  CONFIG_INT(CFG_CALL_OTHER_TYPE_CHECK) = 1;

  // The arguments are pushed inside the catch, so recovery from a type error removes them together
  // with the rest of the stack above it.
  auto call_f = [&](std::function<void()> push_args, int n) {
    return catch_lpc_error([&] {
      push_args();
      apply("f", ob, n, ORIGIN_CALL_OTHER);
    });
  };
  EXPECT_EQ(call_f([] { push_refed_array(allocate_array(1)); copy_and_push_string("x"); }, 2),
            "Bad argument 1 in call to f() in typed.c\nExpected: int Got array.\n");
  EXPECT_EQ(call_f([] { push_number(0); push_number(0); }, 2), "") << "0 passes for any type";
  // With this check on, a missing argument is an error, not an undefined value as in a driver's
  // call.
  EXPECT_EQ(call_f([] { push_number(1); }, 1), "Wrong number of arguments to f in typed.c.\n");

  CONFIG_INT(CFG_CALL_OTHER_WARN) = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(call_f([] { push_number(1); push_number(2); }, 2), "");
  std::string log = testing::internal::GetCapturedStdout();
  // One log line: the message's own line break is escaped there.
  EXPECT_NE(log.find("Bad argument 2 in call to f() in typed.c\\nExpected: string Got int.\n"),
            std::string::npos)
      << "a warning, and the call goes ahead";
  EXPECT_EQ(apply_ret_value.u.number, 1);
  // The program was only lent these static arrays, so they are detached before it is released.
  prog->argument_types = nullptr;
  prog->type_start = nullptr;
}

// A callback given as a function name and object with one extra argument:
// called with one value of the efun's and then the extra one.
TEST_F(ApplyTest, EfunCallbacks) {
  ProgramBuilder b("cb.c");
  b.string("sum");
  // Subtraction shows the argument order: 10 from the efun minus the extra 7 is 3, while swapped
  // arguments would give -3.
  b.function("sum", 2).local(0).local(1).op(F_SUBTRACT).op(F_RETURN);
  object_t *ob = object(b.build(), "cb_ob");

  // The efun's arguments: "sum", the object, 7.
  push_shared_string(ob->prog->strings[0]);
  push_object(ob);
  push_number(7);
  // The callback's arguments are located from this count, so it must match the three values just
  // pushed.
  st_num_arg = 3;
  function_to_call_t ftc;
  process_efun_callback(0, &ftc, EFUN_filter);
  EXPECT_EQ(ftc.ob, ob);
  // The name and the object are not counted: of three arguments, one is extra.
  EXPECT_EQ(ftc.narg, 1);
  push_number(10);
  svalue_t *ret = call_efun_callback(&ftc, 1);
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->u.number, 3);

  // The callback record keeps pointing at the object between calls, so the flag is checked at each
  // call and not just during setup.
  ob->flags |= O_DESTRUCTED;
  EXPECT_EQ(catch_lpc_error([&] { call_efun_callback(&ftc, 0); }),
            "Object destructed during efun callback.\n");
  // The flag is lifted so that the pops and the later cleanup see an ordinary object.
  ob->flags &= ~O_DESTRUCTED;
  pop_3_elems();

  // A number where the object belongs.
  push_constant_string("sum");
  push_number(5);
  st_num_arg = 2;
  EXPECT_EQ(catch_lpc_error([&] { process_efun_callback(0, &ftc, EFUN_filter); }),
            "Bad argument 3 to filter()\nExpected: string or object Got: 5.\n");
  pop_2_elems();
}

}  // namespace
