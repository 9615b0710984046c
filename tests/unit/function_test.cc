/*
 * Exercises function pointers at the VM level, on a small program assembled by hand as bytecode
 * instead of compiled from LPC. The fixture builds that program and one object, ob, which owns the
 * pointers the tests make. Tests call a pointer through call_fp(), which gives back the error
 * text, and then read the value from apply_ret_value. They cover bound arguments, efun argument
 * checks, pointers whose owner changed or went away, and how long a closure keeps its program.
 */
#include <gtest/gtest.h>

#include <string>

#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/error_exception.h"
#include "vm_test_fixture.h"

namespace {

class FunctionTest : public VmTest {
 protected:
  // f(a, b, c) { return ({ a, b, c }); }  and a prototype g().
  void SetUp() override {
    VmTest::SetUp();
    // Functions are numbered in the order they are added, and the tests depend on it: lfun(0)
    // means f and lfun(1) means g.
    ProgramBuilder b("fp.c");
    b.function("f", 3).local(0).local(1).local(2).op(F_AGGREGATE).u16(3).op(F_RETURN);
    b.function("g", 0, 0, DECL_PUBLIC | FUNC_PROTOTYPE).op(F_RETURN_ZERO);
    // closure() { return (: 42 :); }
    Code &c = b.function("closure");
    // The 42 and the first F_RETURN are the body of the function value, run when it is called; the
    // last F_RETURN belongs to closure() and returns the function value.
    c.op(F_CONST0).op(F_FUNCTION_CONSTRUCTOR).u8(FP_FUNCTIONAL).u8(0).u16(10);
    c.number(42).op(F_RETURN);
    c.op(F_RETURN);
    prog = b.build();
    ob = object(prog, "owner");
  }

  // A pointer owned by ob; bound arguments from `args` when it is an array.
  funptr_t *lfun(int findex, svalue_t *args = nullptr) {
    // The owner is taken from current_object, so it is set just while the pointer is made.
    current_object = ob;
    funptr_t *fp = make_lfun_funp(findex, args);
    current_object = nullptr;
    return fp;
  }
  funptr_t *efun(int n) {
    current_object = ob;
    funptr_t *fp = make_efun_funp(n, nullptr);
    current_object = nullptr;
    return fp;
  }

  // Calls fp with integer arguments inside a catch; the error text, if any.
  std::string call_fp(funptr_t *fp, std::initializer_list<LPC_INT> args) {
    return catch_lpc_error([&] {
      for (LPC_INT a : args) push_number(a);
      call_function_pointer(fp, static_cast<int>(args.size()));
    });
  }

  program_t *prog = nullptr;
  object_t *ob = nullptr;
};

TEST_F(FunctionTest, BoundArgumentsComeFirst) {
  svalue_t bound = {T_ARRAY, 0, {}};
  bound.u.arr = allocate_array(2);
  bound.u.arr->item[0].u.number = 1;
  bound.u.arr->item[1].u.number = 2;
  funptr_t *fp = lfun(0, &bound);
  // The pointer shares the array and holds it itself, so the test's reference can go before the
  // call.
  int_free_svalue(&bound);

  EXPECT_EQ(call_fp(fp, {3}), "");
  ASSERT_EQ(apply_ret_value.type, T_ARRAY);
  array_t *got = apply_ret_value.u.arr;
  ASSERT_EQ(got->size, 3);
  EXPECT_EQ(got->item[0].u.number, 1);
  EXPECT_EQ(got->item[1].u.number, 2);
  EXPECT_EQ(got->item[2].u.number, 3);
  free_funp(fp);
}

TEST_F(FunctionTest, DestructedBoundObjectsBecomeUndefinedForGood) {
  object_t *other = make_test_object(prog, "other");
  svalue_t bound = {T_ARRAY, 0, {}};
  bound.u.arr = allocate_array(1);
  bound.u.arr->item[0].type = T_OBJECT;
  bound.u.arr->item[0].u.ob = other;  // takes the creator's reference
  funptr_t *fp = lfun(0, &bound);
  // Set after binding, so the call itself has to notice it; f then gets undefined, 8 and 9.
  other->flags |= O_DESTRUCTED;

  EXPECT_EQ(call_fp(fp, {8, 9}), "");
  ASSERT_EQ(apply_ret_value.type, T_ARRAY);
  EXPECT_TRUE(is_undefined(&apply_ret_value.u.arr->item[0]));
  EXPECT_TRUE(is_undefined(&bound.u.arr->item[0])) << "replaced in the shared array";
  int_free_svalue(&bound);
  free_funp(fp);
}

TEST_F(FunctionTest, EfunPointers) {
  // file_name() supplies this_object() for its omitted argument: the owner.
  funptr_t *fp = efun(EFUN_file_name);
  // The catch is written out here because the error branch must look at st_num_arg and sp before
  // restore_context() unwinds the stack.
  error_context_t econ;
  save_context(&econ);
  push_control_stack(FRAME_CATCH);
  try {
    svalue_t *ret = call_function_pointer(fp, 0);
    EXPECT_EQ(ret->type, T_STRING);
    if (ret->type == T_STRING) {
      EXPECT_STREQ(ret->u.string, "/owner");
    }
    pop_control_stack();
  } catch (const lpc_error_t &) {
    // Until the efun exists its stand-in raises, with the arguments still on
    // the stack.
    EXPECT_EQ(st_num_arg, 1);
    EXPECT_EQ(sp->type, T_OBJECT);
    EXPECT_EQ(sp->u.ob, ob);
    restore_context(&econ);
  }
  pop_context(&econ);
  free_funp(fp);

  fp = efun(EFUN_capitalize);
  // The argument count is checked before the type: none and two fail on the count, while a single
  // 1 gets through to the string check.
  EXPECT_EQ(call_fp(fp, {}), "Too few arguments to efun capitalize in efun pointer.\n");
  EXPECT_EQ(call_fp(fp, {1, 2}), "Too many arguments to efun capitalize in efun pointer.\n");
  EXPECT_EQ(call_fp(fp, {1}), "Bad argument 1 to capitalize()\nExpected: string Got: 1.\n");
  free_funp(fp);
}

TEST_F(FunctionTest, StaleAndOwnerlessPointers) {
  funptr_t *local = lfun(0);
  funptr_t *by_efun = efun(EFUN_capitalize);
  // A changed generation is how a recompiled owner looks to the pointer.
  ob->prog_generation++;
  EXPECT_EQ(call_fp(local, {1, 2, 3}),
            "Stale function pointer: owner /owner was recompiled since it was created.\n");
  EXPECT_EQ(call_fp(by_efun, {}), "Too few arguments to efun capitalize in efun pointer.\n")
      << "efun pointers do not go stale";
  // Put back so that the next error comes from O_DESTRUCTED.
  ob->prog_generation--;

  ob->flags |= O_DESTRUCTED;
  EXPECT_EQ(call_fp(local, {}), "Owner (/owner) of function pointer is destructed.\n");
  push_number(1);
  push_number(2);
  EXPECT_EQ(safe_call_function_pointer(local, 2), nullptr);
  EXPECT_EQ(sp, base_sp) << "the arguments are gone, nothing else";
  ob->flags &= ~O_DESTRUCTED;
  free_funp(local);
  free_funp(by_efun);
}

TEST_F(FunctionTest, UndefinedLocalFunction) {
  // g has just a prototype: making the pointer works, calling it fails.
  funptr_t *fp = lfun(1);
  EXPECT_EQ(call_fp(fp, {}), "Undefined lfun pointer called: g\n");
  free_funp(fp);
}

// A closure holds its program after the last object using it is gone.
TEST_F(FunctionTest, ClosuresKeepTheirProgram) {
  EXPECT_EQ(call(ob, "closure"), "");
  ASSERT_EQ(result.type, T_FUNCTION);
  funptr_t *fp = result.u.fp;
  fp->hdr.ref++;  // ours now; apply_ret_value keeps its own
  int_free_svalue(&apply_ret_value);
  apply_ret_value = const0;
  EXPECT_EQ(prog->func_ref, 1u);

  EXPECT_EQ(call_fp(fp, {}), "");
  EXPECT_EQ(apply_ret_value.u.number, 42);

  uint64_t blocks = total_num_prog_blocks;
  objects.clear();
  // Only fp keeps the program alive from here, so the block count holds until free_funp() and then
  // drops by one.
  destruct_test_object(ob);  // the pointer still holds the object too
  EXPECT_EQ(total_num_prog_blocks, blocks) << "the program outlives its object";
  free_funp(fp);
  EXPECT_EQ(total_num_prog_blocks, blocks - 1) << "and goes with the closure";
}

}  // namespace
