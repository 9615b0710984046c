/*
 * Runs small hand-assembled bytecode programs through the LPC interpreter and checks the value,
 * the error text and the driver state they leave. A test emits opcodes into a ProgramBuilder,
 * turns the built program into an object and runs it with call(), which hands back the error text,
 * "" for none, and leaves the returned value in `result`. Later groups drive error contexts,
 * deferred calls, argument error texts, shadow checks and the recent-instruction ring through the
 * driver's own functions. The value stack, the config settings and flags such as too_deep_error
 * are global, so several tests put them back by hand once they are done.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "base/internal/log.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/eval_limit.h"
#include "vm_test_fixture.h"

namespace {

class InterpretTest : public VmTest {};

// Each row: code for a function that pushes one value and returns it.
TEST_F(InterpretTest, ConstantsPushTheirValues) {
  // `number` is compared just for T_NUMBER rows and `real` just for T_REAL rows; the other field
  // of a row is filler.
  struct Row {
    const char *what;
    std::function<void(Code &)> emit;
    uint16_t type;
    LPC_INT number;
    double real;
  };
  // The operand's reading depends on the opcode: F_BYTE takes 255 as unsigned, F_NBYTE negates it
  // to -255, and F_SHORT_INT reads 16 bits as signed, so 0xFFFF gives -1 while 256 stays 256.
  const Row rows[] = {
      {"const0", [](Code &c) { c.op(F_CONST0); }, T_NUMBER, 0, 0},
      {"const1", [](Code &c) { c.op(F_CONST1); }, T_NUMBER, 1, 0},
      {"byte 255", [](Code &c) { c.op(F_BYTE).u8(255); }, T_NUMBER, 255, 0},
      {"nbyte 0", [](Code &c) { c.op(F_NBYTE).u8(0); }, T_NUMBER, 0, 0},
      {"nbyte 255", [](Code &c) { c.op(F_NBYTE).u8(255); }, T_NUMBER, -255, 0},
      {"short int 0xffff", [](Code &c) { c.op(F_SHORT_INT).u16(0xFFFF); }, T_NUMBER, -1, 0},
      {"short int 256", [](Code &c) { c.op(F_SHORT_INT).u16(256); }, T_NUMBER, 256, 0},
      {"number min", [](Code &c) { c.number(INT64_MIN); }, T_NUMBER, INT64_MIN, 0},
      {"real", [](Code &c) { c.op(F_REAL).f64(-2.5); }, T_REAL, 0, -2.5},
  };
  for (const Row &row : rows) {
    ProgramBuilder b("const.c");
    Code &f = b.function("f");
    row.emit(f);
    f.op(F_RETURN);
    object_t *ob = object(b.build());
    EXPECT_EQ(call(ob, "f"), "") << row.what;
    // Stops before `result` is read, since without a new result the checks below would look at a
    // value this row did not produce.
    ASSERT_TRUE(got_result) << row.what;
    EXPECT_EQ(result.type, row.type) << row.what;
    if (row.type == T_NUMBER) {
      EXPECT_EQ(result.u.number, row.number) << row.what;
    }
    if (row.type == T_REAL) {
      EXPECT_EQ(result.u.real, row.real) << row.what;
    }
  }
}

TEST_F(InterpretTest, StringsComeFromTheProgramTable) {
  ProgramBuilder b("str.c");
  int hello = b.string("hello");
  b.function("long_form").string(hello).op(F_RETURN);
  b.function("short_form").op(F_SHORT_STRING).u8(hello).op(F_RETURN);
  // Index 3 lies past the string table. The error comes when the instruction runs, not when the
  // program is built, so the two good functions of the same program still work.
  b.function("bad").string(3).op(F_RETURN);
  object_t *ob = object(b.build());
  for (const char *fun : {"long_form", "short_form"}) {
    EXPECT_EQ(call(ob, fun), "");
    ASSERT_EQ(result.type, T_STRING);
    EXPECT_EQ(result.subtype, STRING_SHARED);
    // Compares pointers, not text: a push that copied the string would still read "hello" but fail
    // here.
    EXPECT_EQ(result.u.string, ob->prog->strings[hello]) << "the shared string itself";
  }
  EXPECT_EQ(call(ob, "bad"), "Invalid Program: string 3 out of range in F_STRING!");
}

// F_PUSH packs a number, a local and a string into one instruction.
TEST_F(InterpretTest, PackedPush) {
  ProgramBuilder b("push.c");
  b.string("s0");
  // After the count 3 comes one byte per value, whose top two bits choose the kind and whose low
  // bits hold the operand: 0x45 is 0x40 plus 5, the number 5; 0xC1 is 0xC0 plus 1, local 1, here
  // 20; 0x00 is string 0. F_AGGREGATE then takes the three values off the stack in push order.
  b.function("f", 2).op(F_PUSH).u8(3).u8(0x45).u8(0xC1).u8(0x00).op(F_AGGREGATE).u16(3).op(
      F_RETURN);
  object_t *ob = object(b.build());
  EXPECT_EQ(call(ob, "f", {10, 20}), "");
  ASSERT_EQ(result.type, T_ARRAY);
  array_t *a = result.u.arr;
  ASSERT_EQ(a->size, 3);
  EXPECT_EQ(a->item[0].u.number, 5);
  EXPECT_EQ(a->item[1].u.number, 20);
  EXPECT_STREQ(a->item[2].u.string, "s0");
}

// A program whose pushes were not checked when it was made (this one is
// built by hand) has each local tested as it is pushed, in pairs as in runs.
TEST_F(InterpretTest, PackedPushOfAMissingLocal) {
  ProgramBuilder b("badpush.c");
  // With one argument and no further locals the frame has just local 0, so the byte 0xC1, local 1,
  // is the first one out of range. The three functions put it second in a pair, first beside a
  // number, and last in a run of three.
  b.function("pair", 1).op(F_PUSH).u8(2).u8(0xC0).u8(0xC1).op(F_LT).op(F_RETURN);
  b.function("number", 1).op(F_PUSH).u8(2).u8(0xC1).u8(0x41).op(F_SUBTRACT).op(F_RETURN);
  b.function("run", 1).op(F_PUSH).u8(3).u8(0x41).u8(0xC0).u8(0xC1).op(F_RETURN);
  object_t *ob = object(b.build());
  // A precondition of the test: with the flag set, the per-push check that the three calls rely on
  // would not be the thing under test.
  ASSERT_FALSE(ob->prog->pushes_checked);
  for (const char *fun : {"pair", "number", "run"})
    EXPECT_EQ(call(ob, fun, {1}), "Invalid Program: op PUSH Tried to push non-existent local\n")
        << fun;
}

// main() { v0 = sub(10, 3); return v0 + 1; }   sub(a, b) { return a - b; }
TEST_F(InterpretTest, NestedCallsLocalsAndGlobals) {
  ProgramBuilder b("calls.c");
  b.variables(1);
  Code &sub = b.function("sub", 2);
  sub.local(0).local(1).op(F_SUBTRACT).op(F_RETURN);
  Code &main = b.function("main");
  // An assignment takes the value first and the lvalue on top of it. The call leaves 10 - 3 = 7,
  // which goes into v0, and the next line returns 7 + 1 = 8.
  main.number(10).number(3).call(b.slot("sub"), 2).global_lvalue(0).op(F_VOID_ASSIGN);
  main.global(0).op(F_CONST1).op(F_ADD).op(F_RETURN);
  object_t *ob = object(b.build());
  EXPECT_EQ(call(ob, "main"), "");
  EXPECT_EQ(result.u.number, 8);
  EXPECT_EQ(ob->variables[0].u.number, 7);
}

// sum(n) { int i, s; while (i < n) { s = s + i; i = i + 1; } return s; }
// with the loop test at the bottom, as the compiler lays it out.
TEST_F(InterpretTest, LoopWithBranchesAndAssignment) {
  ProgramBuilder b("loop.c");
  // One argument and two further locals share one numbering: local 0 is n, local 1 is i and local
  // 2 is s.
  Code &f = b.function("sum", 1, 2);
  f.op(F_CONST0).local_lvalue(1).op(F_VOID_ASSIGN);
  f.op(F_CONST0).local_lvalue(2).op(F_VOID_ASSIGN);
  // The jump is emitted before its target is known; forward() returns a handle that bind() later
  // ties to the current position. Entering at the test is what lets n = 0 skip the body.
  int to_test = f.forward(F_BRANCH);
  int body = f.here();
  // F_ASSIGN leaves the assigned value on the stack, so it needs the F_POP_VALUE; F_VOID_ASSIGN on
  // the next line leaves nothing. A missing pop would pile up one value per round.
  f.local(2).local(1).op(F_ADD).local_lvalue(2).op(F_ASSIGN).op(F_POP_VALUE);
  f.local(1).op(F_CONST1).op(F_ADD).local_lvalue(1).op(F_VOID_ASSIGN);
  f.bind(to_test);
  // Compares the value pushed first with the one on top, i < n, and jumps back to the body while
  // that holds. For n = 100 it adds 0 to 99, which is 4950.
  f.local(1).local(0).back(F_BBRANCH_LT, body);
  f.local(2).op(F_RETURN);
  object_t *ob = object(b.build());
  EXPECT_EQ(call(ob, "sum", {100}), "");
  EXPECT_EQ(result.u.number, 4950);
  EXPECT_EQ(call(ob, "sum", {0}), "");
  EXPECT_EQ(result.u.number, 0);
}

TEST_F(InterpretTest, ConditionalBranches) {
  // f(x) { if (x == 0) return 10; return x < 5 ? 20 : 30; }
  ProgramBuilder b("branch.c");
  Code &f = b.function("f", 1);
  f.local(0).op(F_CONST0).op(F_EQ);
  // The branch consumes the comparison result and jumps when it is 0, so the code right after it
  // is the true case. For x = 3, 3 == 0 gives 0 and jumps to the second test, where 3 < 5 gives 1
  // and falls through to 20.
  int not_zero = f.forward(F_BRANCH_WHEN_ZERO);
  f.number(10).op(F_RETURN);
  f.bind(not_zero);
  f.local(0).number(5).op(F_LT);
  int big = f.forward(F_BRANCH_WHEN_ZERO);
  f.number(20).op(F_RETURN);
  f.bind(big);
  f.number(30).op(F_RETURN);
  object_t *ob = object(b.build());
  // 5 sits on the boundary of x < 5 and must give 30; -1 shows that the comparison is signed.
  for (auto [x, want] : {std::pair{0, 10}, {3, 20}, {5, 30}, {-1, 20}}) {
    EXPECT_EQ(call(ob, "f", {x}), "");
    EXPECT_EQ(result.u.number, want) << "x = " << x;
  }
}

// What a callee sees for each way of passing arguments.
TEST_F(InterpretTest, ArgumentLayout) {
  ProgramBuilder b("args.c");
  // two(a, b) { return ({ a, b }); }
  b.function("two", 2).local(0).local(1).op(F_AGGREGATE).u16(2).op(F_RETURN);
  // rest(a, b...) { return b; }
  b.function("rest", 2, 0, DECL_PUBLIC | FUNC_ELLIPSIS).local(1).op(F_RETURN);
  // Callers from LPC code.
  b.function("call_two_3").number(1).number(2).number(3).call(b.slot("two"), 3).op(F_RETURN);
  // Passes one argument to a function of two, so slot b has to be filled in by the call itself.
  b.function("call_two_1").number(1).call(b.slot("two"), 1).op(F_RETURN);
  b.function("call_rest_1").number(1).call(b.slot("rest"), 1).op(F_RETURN);
  b.function("call_rest_3").number(1).number(2).number(3).call(b.slot("rest"), 3).op(F_RETURN);
  object_t *ob = object(b.build());

  EXPECT_EQ(call(ob, "call_two_3"), "");
  ASSERT_EQ(result.type, T_ARRAY);
  EXPECT_EQ(result.u.arr->size, 2);
  EXPECT_EQ(result.u.arr->item[1].u.number, 2) << "the surplus argument is dropped";

  EXPECT_EQ(call(ob, "call_two_1"), "");
  ASSERT_EQ(result.type, T_ARRAY);
  // is_undefined tells a missing argument from a passed 0, which a check of the number alone could
  // not.
  EXPECT_TRUE(is_undefined(&result.u.arr->item[1])) << "a missing argument reads as undefined";

  EXPECT_EQ(call(ob, "call_rest_1"), "");
  ASSERT_EQ(result.type, T_ARRAY);
  // With nothing left to collect, the parameter is the shared empty array itself, neither a fresh
  // allocation nor an undefined value.
  EXPECT_EQ(result.u.arr, &the_null_array);

  EXPECT_EQ(call(ob, "call_rest_3"), "");
  ASSERT_EQ(result.type, T_ARRAY);
  ASSERT_EQ(result.u.arr->size, 2);
  EXPECT_EQ(result.u.arr->item[0].u.number, 2);
  EXPECT_EQ(result.u.arr->item[1].u.number, 3);
}

// A returning frame releases every value it holds: a surplus argument
// dropped at the call, its arguments and its locals.  The global array's
// count shows a missed or doubled release.
TEST_F(InterpretTest, CallsReleaseTheirFrames) {
  // While "surplus" runs, its two pushes and the copy in keep's local add references to the array.
  // When it has returned just the global's own may be left, hence the expected count of 1 after
  // each of the three calls.
  ProgramBuilder b("frames.c");
  b.variables(1);
  // keep(a) { mixed l; l = a; return 1; }
  b.function("keep", 1, 1).local(0).local_lvalue(1).op(F_VOID_ASSIGN).op(F_CONST1).op(F_RETURN);
  // rest(a...) { return 1; }: the collecting parameter holds both values.
  b.function("rest", 1, 0, DECL_PUBLIC | FUNC_ELLIPSIS).op(F_CONST1).op(F_RETURN);
  b.function("surplus").global(0).global(0).call(b.slot("keep"), 2).op(F_RETURN);
  b.function("exact").global(0).call(b.slot("keep"), 1).op(F_RETURN);
  b.function("collected").global(0).global(0).call(b.slot("rest"), 2).op(F_RETURN);
  object_t *ob = object(b.build());
  // The single reference from allocate_array passes to the global variable, so the test itself
  // holds none and does not free the array.
  array_t *arr = allocate_array(1);
  ob->variables[0].type = T_ARRAY;
  ob->variables[0].subtype = 0;
  ob->variables[0].u.arr = arr;
  for (const char *fun : {"surplus", "exact", "collected"}) {
    EXPECT_EQ(call(ob, fun), "") << fun;
    EXPECT_EQ(result.u.number, 1) << fun;
    EXPECT_EQ(arr->ref, 1u) << fun;
  }
}

// f(a, b = 42) { return b; }: the default comes from a "#" function that
// returns a closure yielding 42.
TEST_F(InterpretTest, DefaultArguments) {
  ProgramBuilder b("defaults.c");
  Code &def = b.function("#f_b");
  def.op(F_CONST0).op(F_FUNCTION_CONSTRUCTOR).u8(FP_FUNCTIONAL).u8(0);
  // The closure's length operand comes before its body, so a 0 is written first and its position
  // kept in `len`; it is filled in once the body has been emitted and can be measured.
  int len = def.here();
  def.u16(0);
  int body = def.here();
  def.number(42).op(F_RETURN);
  uint16_t body_len = static_cast<uint16_t>(def.here() - body);
  // The length counts the closure's own F_RETURN too. It is copied in as two raw bytes because the
  // operand may lie at an odd offset in the byte vector.
  memcpy(&def.bytes[len], &body_len, 2);
  // The first F_RETURN belongs to the closure body, which the constructor steps over. This one
  // ends "#f_b" and returns the closure that was just made.
  def.op(F_RETURN);
  b.function("f", 2).local(1).op(F_RETURN);
  b.spec("f").min_arg = 1;
  // `defaults` has one entry per parameter: 0 for a, which has no default, and the row of "#f_b"
  // for b. The entries are set before build() because the program is made from them there.
  b.spec("f").defaults = {0, b.row("#f_b")};
  // g(a, b = 42) may also be called with fewer than its one required argument.
  b.function("g", 2, 0, DECL_PUBLIC | FUNC_VARARGS).local(0).local(1).op(F_AGGREGATE).u16(2).op(
      F_RETURN);
  b.spec("g").min_arg = 1;
  b.spec("g").defaults = {0, b.row("#f_b")};
  b.function("call_0").call(b.slot("f"), 0).op(F_RETURN);
  b.function("call_g_0").call(b.slot("g"), 0).op(F_RETURN);
  b.function("call_1").number(1).call(b.slot("f"), 1).op(F_RETURN);
  b.function("call_2").number(1).number(2).call(b.slot("f"), 2).op(F_RETURN);
  b.function("call_3").number(1).number(2).number(3).call(b.slot("f"), 3).op(F_RETURN);
  object_t *ob = object(b.build());

  EXPECT_EQ(call(ob, "call_1"), "");
  EXPECT_EQ(result.u.number, 42);
  EXPECT_EQ(call(ob, "call_2"), "");
  EXPECT_EQ(result.u.number, 2);
  // The surplus 3 is dropped first, and as b was passed its default is not used: the result is 2,
  // not 42.
  EXPECT_EQ(call(ob, "call_3"), "");
  EXPECT_EQ(result.u.number, 2);
  EXPECT_EQ(call(ob, "f", {1}), "") << "applies fill defaults too";
  EXPECT_EQ(result.u.number, 42);

  // A call from LPC code below min_arg fails unless the callee is marked FUNC_VARARGS; g has the
  // same defaults as f and differs in that flag. There a becomes undefined while b still gets 42.
  EXPECT_EQ(call(ob, "call_0"),
            "Not enough arguments to function f, expected at least 1 args, actual 0 args.\n");
  EXPECT_EQ(call(ob, "call_g_0"), "");
  ASSERT_EQ(result.type, T_ARRAY);
  EXPECT_TRUE(is_undefined(&result.u.arr->item[0]));
  EXPECT_EQ(result.u.arr->item[1].u.number, 42);
  EXPECT_EQ(call(ob, "f"), "") << "an apply pads to the minimum instead of failing";
  EXPECT_EQ(result.u.number, 42);
  // A closure keeps a reference to the program its code lives in, so a count of 0 shows that none
  // of the calls above left one behind.
  EXPECT_EQ(ob->prog->func_ref, 0u) << "the default's closure was released";
}

TEST_F(InterpretTest, UndefinedAndPrototypeFunctions) {
  ProgramBuilder b("undef.c");
  // The prototype is given a body that would return 0. Getting an error instead shows that the
  // call is refused before that code runs.
  b.function("proto", 0, 0, DECL_PUBLIC | FUNC_PROTOTYPE).op(F_RETURN_ZERO);
  b.function("f").call(b.slot("proto"), 0).op(F_RETURN);
  // 99 is past the end of this small program's function table, so the index has to be checked
  // before it is used to look up a callee.
  b.function("bad_index").call(99, 0).op(F_RETURN);
  object_t *ob = object(b.build());
  EXPECT_EQ(call(ob, "f"), "Undefined function called: proto\n");
  EXPECT_EQ(call(ob, "bad_index"), "Invalid Program: Illegal function index.");
}

// rec() { v0 = v0 + 1; return rec(); }
TEST_F(InterpretTest, RecursionLimit) {
  ProgramBuilder b("rec.c");
  b.variables(1);
  Code &f = b.function("rec");
  f.global(0).op(F_CONST1).op(F_ADD).global_lvalue(0).op(F_VOID_ASSIGN);
  f.call(b.slot("rec"), 0).op(F_RETURN);
  object_t *ob = object(b.build());
  // v0 counts how often rec was entered and must start as a number, since the first addition reads
  // it.
  ob->variables[0] = const0;
  EXPECT_EQ(call(ob, "rec"), "Too deep recursion.\n");
  // 150 frames: the test's catch, then 149 calls of rec.
  EXPECT_EQ(ob->variables[0].u.number, 149);
  // The flag raised by the error must be down again once the error has been caught, or the next
  // run would start with it.
  EXPECT_EQ(too_deep_error, 0);
}

// A call lays out its callee's locals only when they fit below the end of
// the value stack: the last slot may take one, a slot short is an overflow,
// and the guard slots past the end are never written.
TEST_F(InterpretTest, CalleeLocalsAtTheEndOfTheValueStack) {
  // `sp` points at the top value, so the free slots are end_of_stack - 1 - sp. inner needs 20
  // slots for its locals: with 21 free the last slot stays unused, with 20 it holds the last
  // local, and with 19 the call must fail before it writes there.
  ProgramBuilder b("room.c");
  b.function("inner", 0, 20).op(F_RETURN_ZERO);
  b.function("outer").call(b.slot("inner"), 0).op(F_RETURN);
  object_t *ob = object(b.build());
  svalue_t mark = {};
  mark.type = T_NUMBER;
  mark.u.number = 0x5a5a;
  struct Row {
    int room;  // free slots above the values pushed before the call
    const char *error;
  };
  for (const Row &row : {Row{21, ""}, Row{20, ""}, Row{19, "stack overflow"}}) {
    for (svalue_t *guard = end_of_stack; guard < end_of_stack + VALUE_STACK_GUARD; guard++)
      *guard = mark;
    // The filler pushed below stops short of this slot, so a changed mark can come only from the
    // call.
    end_of_stack[-1] = mark;
    int pushed = 0;
    // Fills the stack until exactly `room` slots are free; `pushed` is kept so that the same
    // number can be popped at the end of the round.
    while (end_of_stack - 1 - sp > row.room) {
      push_number(pushed);
      pushed++;
    }
    EXPECT_EQ(call(ob, "outer"), row.error) << row.room;
    // A local laid out in the last slot replaces the mark with 0, which must happen for room 20
    // alone. For 19 the mark has to survive, since the overflow is found first.
    EXPECT_EQ(end_of_stack[-1].u.number, row.room == 20 ? 0 : 0x5a5a) << row.room;
    for (svalue_t *guard = end_of_stack; guard < end_of_stack + VALUE_STACK_GUARD; guard++)
      EXPECT_EQ(guard->u.number, 0x5a5a) << row.room;
    pop_n_elems(pushed);
  }
  // The flag is global and this test provokes an overflow on purpose, so it is lowered here and
  // does not reach the tests that follow.
  too_deep_error = 0;
}

TEST_F(InterpretTest, ValueStackLimit) {
  int pushed = 0;
  // error() throws out of push_number, so `pushed` is not raised for the push that fails and
  // counts the successful ones. That it equals VALUE_STACK_SIZE means the guard slots take no
  // ordinary value.
  std::string err = catch_lpc_error([&] {
    for (;;) {
      push_number(pushed);
      pushed++;
    }
  });
  EXPECT_EQ(err, "stack overflow");
  EXPECT_EQ(pushed, VALUE_STACK_SIZE);
}

// A push that takes over the caller's reference releases it when the stack
// is full: what was built is not lost with the error.
TEST_F(InterpretTest, AFullStackReleasesWhatAPushTakesOver) {
  array_t *arr = allocate_array(1);
  char *text = new_string(4);
  std::strcpy(text, "kept");
  // Both values start with one reference and get a second. The push takes one over and must give
  // it back on failure, which leaves 1; a count of 2 would be a leak.
  arr->ref++;  // the test's own references
  ref_counted_string(text);
  for (const std::function<void()> &push : std::initializer_list<std::function<void()>>{
           [&] { push_refed_array(arr); }, [&] { push_malloced_string(text); }}) {
    EXPECT_EQ(catch_lpc_error([&] {
                while (sp + 1 < end_of_stack) push_number(0);
                push();
              }),
              "stack overflow");
  }
  too_deep_error = 0;
  EXPECT_EQ(arr->ref, 1u);
  EXPECT_EQ(COUNTED_REF(text), 1u);
  free_array(arr);
  free_malloc_string(text);
}

// catch_undefined() { return catch(proto()); }
TEST_F(InterpretTest, CatchYieldsTheErrorAndRestoresTheStacks) {
  ProgramBuilder b("catch.c");
  b.function("proto", 0, 0, DECL_PUBLIC | FUNC_PROTOTYPE).op(F_RETURN_ZERO);
  {
    Code &f = b.function("catch_error", 0, 1);
    f.number(111);  // a temporary below the catch survives it
    // F_CATCH carries the address where execution goes on after an error; binding it just behind
    // F_END_CATCH makes both outcomes meet there with one value on the stack.
    int end = f.forward(F_CATCH);
    // The 1 and 2 are still on the stack when the call fails. They have to be discarded, or the
    // F_AGGREGATE of two values would pick up one of them instead of 111.
    f.number(1).number(2).call(b.slot("proto"), 0).op(F_END_CATCH);
    f.bind(end);
    f.op(F_AGGREGATE).u16(2).op(F_RETURN);
  }
  {
    Code &f = b.function("catch_nothing");
    int end = f.forward(F_CATCH);
    // A catch body leaves nothing itself, so the 5 is popped. When no error came, F_END_CATCH
    // supplies the 0 that the function returns.
    f.number(5).op(F_POP_VALUE).op(F_END_CATCH);
    f.bind(end);
    f.op(F_RETURN);
  }
  object_t *ob = object(b.build());

  EXPECT_EQ(call(ob, "catch_error"), "");
  ASSERT_EQ(result.type, T_ARRAY);
  ASSERT_EQ(result.u.arr->size, 2);
  EXPECT_EQ(result.u.arr->item[0].u.number, 111);
  ASSERT_EQ(result.u.arr->item[1].type, T_STRING);
  EXPECT_STREQ(result.u.arr->item[1].u.string, "*Undefined function called: proto\n");
  EXPECT_EQ(catch_value.type, T_NUMBER);
  EXPECT_EQ(catch_value.u.number, 1) << "catch_value is back to 1 once taken";

  EXPECT_EQ(call(ob, "catch_nothing"), "");
  EXPECT_EQ(result.type, T_NUMBER);
  EXPECT_EQ(result.u.number, 0);
}

// A return inside catch bodies ends the function, whether native code or LPC
// code called it, and however deeply the catches nest.
TEST_F(InterpretTest, ReturnInsideCatch) {
  ProgramBuilder b("catch_return.c");
  {
    // The F_RETURN with 5 has to leave both catches and the function at once. The code behind it
    // would return 99, so that value would show that the return had ended just a catch body.
    Code &f = b.function("inner");  // return catch(return 5) ... nested once more
    int outer_end = f.forward(F_CATCH);
    int inner_end = f.forward(F_CATCH);
    f.number(5).op(F_RETURN);
    f.op(F_END_CATCH);
    f.bind(inner_end);
    f.op(F_POP_VALUE).op(F_END_CATCH);
    f.bind(outer_end);
    f.op(F_POP_VALUE).number(99).op(F_RETURN);
  }
  b.function("outer").call(b.slot("inner"), 0).op(F_CONST1).op(F_ADD).op(F_RETURN);
  object_t *ob = object(b.build());

  EXPECT_EQ(call(ob, "inner"), "");
  EXPECT_EQ(result.u.number, 5);
  EXPECT_EQ(call(ob, "outer"), "");
  // outer adds 1 to what it gets, 5 + 1 = 6, which also shows that the caller's frame and stack
  // were intact after the return through two catches.
  EXPECT_EQ(result.u.number, 6);
  // A return that skipped the cleanup of a catch would leave its error context linked here,
  // pointing at a frame that is gone.
  EXPECT_EQ(current_error_context, nullptr);
}

TEST_F(InterpretTest, CatchTakesRecursionErrors) {
  ProgramBuilder b("catch_rec.c");
  // Slot 0 is rec itself, the first function of the program, so it calls itself without end.
  b.function("rec").call(0, 0).op(F_RETURN);
  Code &f = b.function("f");
  int end = f.forward(F_CATCH);
  // Unlike the evaluation limit, too deep a recursion can be caught: the catch yields the text
  // with a leading "*", and the flag is down again afterwards.
  f.call(b.slot("rec"), 0).op(F_POP_VALUE).op(F_END_CATCH);
  f.bind(end);
  f.op(F_RETURN);
  object_t *ob = object(b.build());
  EXPECT_EQ(call(ob, "f"), "");
  ASSERT_EQ(result.type, T_STRING);
  EXPECT_STREQ(result.u.string, "*Too deep recursion.\n");
  EXPECT_EQ(too_deep_error, 0);
}

// Efun argument checks run before the efun.  A row without an expected
// error only has to get past the checks (what the efun then does is its own
// business).
TEST_F(InterpretTest, EfunArgumentChecks) {
  struct Row {
    const char *what;
    std::function<void(Code &)> emit;
    const char *error;
  };
  // Wrong counts and wrong types give different texts, and these are compared whole, so the
  // separator after the last type, "array, ", is part of what is expected. The count errors name
  // _call_other where the type error says call_other.
  const Row rows[] = {
      {"wrong type", [](Code &c) { c.op(F_CONST1).efun(EFUN_capitalize, 1); },
       "Bad argument 1 to capitalize()\nExpected: string Got: 1.\n"},
      {"right type", [](Code &c) { c.string(0).efun(EFUN_capitalize, 1); }, nullptr},
      {"too few", [](Code &c) { c.op(F_CONST1).efunv(EFUN__call_other, 1); },
       "Too few arguments to EFUN _call_other()\n"},
      {"too many", [](Code &c) { c.string(0).string(0).efunv(EFUN_capitalize, 2); },
       "Too many arguments to EFUN capitalize()\n"},
      {"no type of the list",
       [](Code &c) { c.op(F_CONST1).string(0).efunv(EFUN__call_other, 2); },
       "Bad argument 1 to EFUN call_other()\nExpected: object, string, array,  Got: int(1).\n"},
      {"unchecked extra arguments",
       [](Code &c) { c.string(0).string(0).op(F_CONST1).op(F_CONST0).efunv(EFUN__call_other, 4); },
       nullptr},
  };
  for (const Row &row : rows) {
    ProgramBuilder b("efun.c");
    // Added before the row's code so that it has index 0, which the rows use as string(0).
    b.string("x");
    Code &f = b.function("f");
    row.emit(f);
    f.op(F_RETURN);
    object_t *ob = object(b.build());
    std::string err = call(ob, "f");
    if (row.error) {
      EXPECT_EQ(err, row.error) << row.what;
    } else {
      // Another error may still come from the efun itself, so these rows look just for the absence
      // of the two check messages and do not require an empty error.
      EXPECT_EQ(err.find("arguments to EFUN"), std::string::npos) << row.what << ": " << err;
      EXPECT_EQ(err.find("Bad argument"), std::string::npos) << row.what << ": " << err;
    }
  }
}

// loop() { for (;;) ; }
TEST_F(InterpretTest, EvaluationLimitEndsEndlessLoops) {
  ProgramBuilder b("endless.c");
  Code &loop = b.function("loop");
  int top = loop.here();
  // The loop is one backward branch that jumps to itself, with no call and no other instruction.
  // The time limit must therefore be noticed at the branch, or the test would not end.
  loop.back(F_BBRANCH, top);
  Code &guarded = b.function("guarded");
  int end = guarded.forward(F_CATCH);
  guarded.call(b.slot("loop"), 0).op(F_END_CATCH);
  guarded.bind(end);
  guarded.op(F_RETURN);
  b.function("ok").op(F_CONST1).op(F_RETURN);
  object_t *ob = object(b.build());
  // Set before the first apply, since the deadline is computed from it when a top-level execution
  // starts.
  max_eval_cost = 20000;

  // A top-level apply arms the deadline by itself; the error is reported
  // and the next execution starts clean.
  testing::internal::CaptureStdout();
  // safe_apply returns null for a failed call and reports the error on standard output, so the
  // text is read from the captured output and not from a return value.
  EXPECT_EQ(safe_apply("loop", ob, 0, ORIGIN_DRIVER), nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Eval interrupted: object test_ob cost limit reached, limit: 20000 usec.\n"),
            std::string::npos);
  EXPECT_NE(log.find("Too long evaluation. Execution aborted.\n"), std::string::npos);
  EXPECT_EQ(max_eval_error, 0);

  // No catch keeps the error.
  testing::internal::CaptureStdout();
  // guarded wraps the loop in a catch that would turn an ordinary error into a return value. Null
  // here shows that the error passed through it.
  EXPECT_EQ(safe_apply("guarded", ob, 0, ORIGIN_DRIVER), nullptr);
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Can't catch eval cost too big error.\n"), std::string::npos);
  EXPECT_EQ(max_eval_error, 0);

  // The next top-level execution starts with a fresh deadline, one far
  // enough off that a loaded machine has not passed it when it is looked at.
  max_eval_cost = 60000000;
  svalue_t *ret = safe_apply("ok", ob, 0, ORIGIN_DRIVER);
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->u.number, 1);
  EXPECT_GT(get_eval(), 0);
}

TEST_F(InterpretTest, UncaughtErrorsAreLoggedWithTheirLocation) {
  ProgramBuilder b("where.c");
  b.function("proto", 0, 0, DECL_PUBLIC | FUNC_PROTOTYPE).op(F_RETURN_ZERO);
  // The two statements are on different lines so that the reported 9 must come from the failing
  // instruction; a lookup by the function's start would give 7.
  Code &f = b.function("f");
  f.line(7).op(F_CONST1).op(F_POP_VALUE);
  f.line(9).call(b.slot("proto"), 0).op(F_RETURN);
  object_t *ob = object(b.build());
  testing::internal::CaptureStdout();
  // The argument is the caller's push but the apply must remove it even when it fails, or the
  // stack would stay one value higher.
  push_number(1);  // an argument the failed apply consumes
  EXPECT_EQ(safe_apply("f", ob, 1, ORIGIN_DRIVER), nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log,
            "Undefined function called: proto\n"
            "program: /where.c, object: /test_ob, file: /where.c:9\n");
}

TEST_F(InterpretTest, LineNumbers) {
  ProgramBuilder b("lines.c");
  Code &f = b.function("f");
  f.line(3).op(F_CONST0).op(F_CONST1);
  f.line(4);
  for (int i = 0; i < 300; i++) f.op(F_CONST0);  // one line longer than a record
  f.line(12).op(F_RETURN);
  program_t *prog = object(b.build())->prog;
  struct Row {
    int offset;  // of pc, which points after the opcode running
    int line;
  };
  for (Row row : {Row{1, 3}, Row{2, 3}, Row{3, 4}, Row{300, 4}, Row{302, 4}, Row{303, 12}}) {
    EXPECT_STREQ(get_line_number(prog->program + row.offset, prog),
                 ("/lines.c:" + std::to_string(row.line)).c_str())
        << "offset " << row.offset;
  }
  // No program, the driver's placeholder program and a program built without line() calls each
  // give a fixed text, so error reports can ask for a location without testing for these cases.
  EXPECT_STREQ(get_line_number(nullptr, nullptr), "/(no program):0");
  EXPECT_STREQ(get_line_number(fake_program, &fake_prog), "/(fake):0");
  ProgramBuilder plain("plain.c");
  plain.function("f").op(F_RETURN_ZERO);
  program_t *no_lines = object(plain.build(), "plain")->prog;
  EXPECT_STREQ(get_line_number(no_lines->program, no_lines), "/(no line numbers):0");
}

TEST_F(InterpretTest, TypeNames) {
  struct Row {
    int type;
    const char *name;
  };
  // T_FREED is a flag on top of a type and has to be ignored when naming it. A bit that stands for
  // no known type gives "*unknown*".
  for (Row row : {Row{T_NUMBER, "int"}, {T_STRING | T_FREED, "string"}, {T_CLASS, "class"},
                  {T_INVALID, "*invalid*"}, {T_LVALUE, "*lvalue*"}, {T_REF, "*ref*"},
                  {T_LVALUE_CODEPOINT, "*lvalue_codepoint*"}, {0x2000, "*unknown*"}}) {
    EXPECT_STREQ(type_name(row.type), row.name) << row.type;
  }
}

TEST_F(InterpretTest, AddSlash) {
  for (auto [in, out] : {std::pair{"<function>", "<function>"}, {"obj/x", "/obj/x"}}) {
    // A name in angle brackets is left as it is. In both cases the result is a new string owned by
    // the caller, so it is freed even when nothing was added.
    char *s = add_slash(in);
    EXPECT_STREQ(s, out);
    free_malloc_string(s);
  }
}

// Uses plain TEST and does its own setup inside the death statement, which gtest runs in a child
// process. The config values, the string table and the crash stay in that child, and opcode 0
// reaches the interpreter's default case there.
TEST(InterpretDeathTest, InvalidOpcodeIsFatal) {
  scratch_dir_t scratch;
  EXPECT_DEATH(
      {
        scratch.enter();
        CONFIG_INT(CFG_HASH_TABLE_SIZE) = 1024;
        CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
        init_strings();
        init_instrs();
        ProgramBuilder b("fatal.c");
        b.function("f").op(0);
        object_t *ob = make_test_object(b.build(), "fatal_ob");
        call_direct(ob, 0, ORIGIN_DRIVER, 0);
      },
      "FATAL ERROR: No case for eoperator");
}

}  // namespace

namespace {

// Adds nothing to the fixture; the separate name groups the tests that work on error contexts and
// control frames directly.
class ErrorContextTest : public VmTest {};

TEST_F(ErrorContextTest, MessagesAreCutAtTheBuffer) {
  // The formatted text is longer than the error buffer. It must come back as its first 2045
  // characters, with no second error about the length.
  std::string long_text(3000, 'x');
  std::string err = catch_lpc_error([&] { error("%s", long_text.c_str()); });
  EXPECT_EQ(err, std::string(2045, 'x'));
}

TEST_F(ErrorContextTest, RestoreRepairsAnUnderflowAndDropsSurplusValues) {
  push_number(1);
  error_context_t econ;
  // With one value pushed the saved height is base_sp + 3, while sp is at base_sp + 1. Restoring
  // has to add two numbers to reach the height the context promises.
  save_context(&econ, sp + 2);  // claims two values that are not there
  testing::internal::CaptureStdout();
  restore_context(&econ);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "restore_context: value stack underflow by 2 elements, repairing.\n");
  EXPECT_EQ(sp, base_sp + 3);
  EXPECT_EQ(sp->type, T_NUMBER);
  pop_context(&econ);

  // Now the saved height is base_sp, below the three values left from the first half. Restoring
  // must drop these and the string, four in total.
  save_context(&econ, base_sp);
  copy_and_push_string("surplus");
  restore_context(&econ);
  EXPECT_EQ(sp, base_sp);
  pop_context(&econ);
  EXPECT_EQ(current_error_context, nullptr);
}

TEST_F(ErrorContextTest, UncaughtWithoutAMasterHandler) {
  // Sends errors to the master object's handler, but this test has no master. The driver must then
  // print the message itself, and what is thrown is a different text from the one raised.
  CONFIG_INT(CFG_MUDLIB_ERROR_HANDLER) = 1;
  error_context_t econ;
  save_context(&econ);
  testing::internal::CaptureStdout();
  try {
    error("Oops\n");
  } catch (const lpc_error_t &e) {
    EXPECT_STREQ(e.text, "error handler error");
    // The context is restored after the throw and popped below, in that order: restoring needs it
    // still linked.
    restore_context(&econ);
  }
  pop_context(&econ);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "No error handler for error: *Oops\nprogram: (none), object: (none), file: (none)\n");
  // Counters left above 0 would make the next error look as if it came while this one was still
  // being handled.
  EXPECT_EQ(num_error, 0);
  EXPECT_EQ(num_mudlib_error, 0);
}

// Deferred calls run when their frame goes, in order; one that fails is
// reported and the others still run.
TEST_F(ErrorContextTest, DeferredCallsRunWhenTheFrameIsPopped) {
  ProgramBuilder b("defer.c");
  b.variables(1);
  b.function("proto", 0, 0, DECL_PUBLIC | FUNC_PROTOTYPE).op(F_RETURN_ZERO);
  // failing() { return (: proto() :); }   setter() { return (: v0 = v0 + 5 :); }
  Code &failing = b.function("failing");
  // The operand 5 is the length of the closure body in bytes: 4 for the call and 1 for its
  // F_RETURN. It must change whenever the body does, or the constructor resumes in the wrong
  // place.
  failing.op(F_CONST0).op(F_FUNCTION_CONSTRUCTOR).u8(FP_FUNCTIONAL).u8(0).u16(5);
  failing.call(b.slot("proto"), 0).op(F_RETURN);
  failing.op(F_RETURN);
  Code &setter = b.function("setter");
  // Here the length is 11: 3 for the global, 2 for F_BYTE with its operand, 1 for F_ADD, 3 for the
  // global lvalue, 1 for F_ASSIGN and 1 for F_RETURN.
  setter.op(F_CONST0).op(F_FUNCTION_CONSTRUCTOR).u8(FP_FUNCTIONAL).u8(0).u16(11);
  setter.global(0).op(F_BYTE).u8(5).op(F_ADD).global_lvalue(0).op(F_ASSIGN).op(F_RETURN);
  setter.op(F_RETURN);
  object_t *ob = object(b.build());
  ob->variables[0] = const0;

  auto closure = [&](const char *fun) {
    auto *entry = new defer_list{};
    svalue_t *ret = apply(fun, ob, 0, ORIGIN_DRIVER);
    // Moves the closure out of the apply's return slot without touching its reference count. The
    // slot is set to 0 right after, so the same reference is not released twice.
    entry->func = *ret;
    *ret = const0;
    entry->tp = const0;
    return entry;
  };
  defer_list *first = closure("failing");
  defer_list *second = closure("setter");
  // The failing call stands first on purpose: v0 can become 5 only if the list goes on after the
  // error.
  first->next = second;

  // No apply surrounds this frame, so the current object is set by hand for the frame to record,
  // and cleared again after the pop.
  current_object = ob;
  push_control_stack(FRAME_FUNCTION);
  csp->defers = first;
  testing::internal::CaptureStdout();
  // Popping the frame runs the list attached to it. The entries now belong to the frame, so the
  // test does not delete them.
  pop_control_stack();
  std::string log = testing::internal::GetCapturedStdout();
  current_object = nullptr;
  EXPECT_NE(log.find("Undefined function called: proto\n"), std::string::npos);
  EXPECT_EQ(ob->variables[0].u.number, 5);
}

TEST_F(ErrorContextTest, VariableInitialiser) {
  ProgramBuilder b("init.c");
  b.variables(1);
  b.function("f").op(F_RETURN_ZERO);
  // call___INIT finds the initialiser by this name; f comes first so that it is not simply the
  // first function of the program.
  b.function("#global_init#").op(F_BYTE).u8(3).global_lvalue(0).op(F_VOID_ASSIGN).op(
      F_RETURN_ZERO);
  object_t *ob = object(b.build());
  // Set beforehand so that the last check proves that the initialiser's run clears the flag.
  ob->flags |= O_RESET_STATE;
  call___INIT(ob);
  EXPECT_EQ(ob->variables[0].u.number, 3);
  EXPECT_FALSE(ob->flags & O_RESET_STATE);
}

}  // namespace

namespace {

class ArgumentErrorTest : public VmTest {};

TEST_F(ArgumentErrorTest, Texts) {
  svalue_t empty = {T_ARRAY, 0, {}};
  empty.u.arr = &the_null_array;
  svalue_t one = const1;
  // A list of type masks ends with 0. Types within one mask are joined by "or" and the masks by
  // commas, which gives "int or string, object, ".
  const int masks[] = {T_NUMBER | T_STRING, T_OBJECT, 0};
  struct Row {
    std::function<void()> raise;
    const char *text;
  };
  // Operators are named by their symbol: F_GT shows as > without parentheses, while bad_arg puts
  // them after whatever name it has, giving "+=()". The lambdas refer to the locals above and run
  // inside this test, while those still exist.
  const Row rows[] = {
      {[] { bad_arg(2, EFUN__call_other); }, "Bad Argument 2 to call_other()\n"},
      {[] { bad_arg(1, F_ADD_EQ); }, "Bad Argument 1 to +=()\n"},
      {[&] { bad_argument(&one, T_STRING | T_ARRAY, 1, EFUN_sizeof); },
       "Bad argument 1 to sizeof()\nExpected: string or array Got: 1.\n"},
      {[&] { bad_argument(&one, T_STRING, 2, F_GT); },
       "Bad argument 2 to >\nExpected: string Got: 1.\n"},
      {[&] { bad_argument_multiple_types(&empty, masks, 1, EFUN_sizeof); },
       "Bad argument 1 to EFUN sizeof()\nExpected: int or string, object,  Got: array(({ })).\n"},
  };
  for (const Row &row : rows) EXPECT_EQ(catch_lpc_error(row.raise), row.text);
}

TEST_F(ArgumentErrorTest, NomaskFunctionsRefuseShadows) {
  ProgramBuilder victim_b("victim.c");
  victim_b.function("f", 0, 0, DECL_PUBLIC | DECL_NOMASK).op(F_RETURN_ZERO);
  victim_b.function("g").op(F_RETURN_ZERO);
  program_t *victim = object(victim_b.build(), "victim")->prog;
  ProgramBuilder base_b("base.c");
  base_b.function("f").op(F_RETURN_ZERO);
  program_t *base = object(base_b.build(), "base")->prog;

  ProgramBuilder harmless_b("harmless.c");
  harmless_b.function("g").op(F_RETURN_ZERO);
  program_t *harmless = object(harmless_b.build(), "harmless")->prog;
  ProgramBuilder inheriting_b("inheriting.c");
  // The program defines just g itself and gets f from base. A check that looked at its own
  // functions alone would let it shadow the nomask f.
  inheriting_b.inherit(base);
  inheriting_b.function("g").op(F_RETURN_ZERO);
  program_t *inheriting = object(inheriting_b.build(), "inheriting")->prog;

  // g exists in both programs but is not nomask in the victim, so null, meaning no objection, is
  // the right answer.
  EXPECT_EQ(check_shadow_functions(harmless, victim), nullptr);
  const char *name = check_shadow_functions(inheriting, victim);
  ASSERT_NE(name, nullptr) << "found through the inherit";
  EXPECT_STREQ(name, "f");
}

}  // namespace

namespace {

// Holds the shared check for tests that compare the instructions recorded while a function runs.
class TraceSwitchesTest : public VmTest {
 protected:
  // Runs f of ob with "trace code" on: it must return 1 and leave exactly
  // the instructions `want` in the recent-instruction ring.
  void expect_ring(object_t *ob, const std::vector<int> &want) {
    // Starting the ring at index 0 makes its position equal the number of instructions recorded
    // and puts the first one in previous_instruction[0], as long as the ring does not wrap.
    instruction_ring_last = 0;
    // Tracing is on for this one call alone, so that code run before or after it adds nothing to
    // the ring.
    CONFIG_INT(CFG_TRACE_CODE) = 1;
    EXPECT_EQ(call(ob, "f"), "");
    CONFIG_INT(CFG_TRACE_CODE) = 0;
    EXPECT_EQ(result.u.number, 1);
    ASSERT_EQ(instruction_ring_last, static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(previous_instruction[i], want[i]) << i;
  }
};

TEST_F(TraceSwitchesTest, SourceLinesAreShownWhenTheyChange) {
  ProgramBuilder b("traced.c");
  Code &f = b.function("f");
  // Four instructions on two source lines must give two lines of output: one when the run starts
  // and one at the change from 3 to 5.
  f.line(3).op(F_CONST0).op(F_POP_VALUE);
  f.line(5).op(F_CONST1).op(F_RETURN);
  object_t *ob = object(b.build());
  debug_level |= DBG_LPC;
  testing::internal::CaptureStdout();
  EXPECT_EQ(call(ob, "f"), "");
  std::string out = testing::internal::GetCapturedStdout();
  // Clears just the bit set above, so other debug flags keep their state.
  debug_level &= ~DBG_LPC;
  EXPECT_EQ(out, "LPC: traced.c:3\nLPC: traced.c:5\n");
}

// Each outermost run reads the trace settings again, also after runs that
// ended by an error, caught inside them (a nested run) or not.
TEST_F(TraceSwitchesTest, SettingsAreReadAgainAfterRunsEndedByErrors) {
  ProgramBuilder b("ring.c");
  b.function("proto", 0, 0, DECL_PUBLIC | FUNC_PROTOTYPE).op(F_RETURN_ZERO);
  {
    Code &f = b.function("caught");
    int end = f.forward(F_CATCH);
    f.call(b.slot("proto"), 0).op(F_END_CATCH);
    f.bind(end);
    f.op(F_RETURN);
  }
  b.function("uncaught").call(b.slot("proto"), 0).op(F_RETURN);
  b.function("f").op(F_CONST1).op(F_RETURN);
  object_t *ob = object(b.build());
  // Both failing runs happen with tracing off. If either were still counted as open, f would look
  // like a nested run, the new setting would not be read and the ring would stay empty.
  EXPECT_EQ(call(ob, "caught"), "");
  EXPECT_EQ(call(ob, "uncaught"), "Undefined function called: proto\n");
  expect_ring(ob, {F_CONST1, F_RETURN});
}

// The ring records efun numbers, not the efun-call opcodes.
TEST_F(TraceSwitchesTest, InstructionRing) {
  ProgramBuilder b("ring.c");
  b.function("f").op(F_CONST1).efun(EFUN_sizeof, 1).op(F_RETURN);
  object_t *ob = object(b.build());
  instruction_ring_last = 0;
  CONFIG_INT(CFG_TRACE_CODE) = 1;
  // The outcome of the call is ignored and the ring needs only two entries or more, because what
  // sizeof makes of a number does not matter here.
  call(ob, "f");
  CONFIG_INT(CFG_TRACE_CODE) = 0;
  EXPECT_GE(instruction_ring_last, 2);
  EXPECT_EQ(previous_instruction[0], F_CONST1);
  EXPECT_EQ(previous_instruction[1], EFUN_sizeof);
  // F_CONST1 takes one byte at the start of the program, so the efun call is recorded at offset 1,
  // where its opcode is and not where its operands end.
  EXPECT_EQ(previous_pc[1], ob->prog->program + 1);
}

// A comparison runs the branch after it at once only while nothing is
// traced: with "trace code" on, both instructions have their ring entry.
TEST_F(TraceSwitchesTest, ComparisonAndBranchAreRecordedApart) {
  ProgramBuilder b("ring.c");
  Code &f = b.function("f");
  // 0 <= 1 holds, so the branch is not taken and the function returns the 1 that expect_ring asks
  // for. A wrong comparison would show up as 0.
  f.op(F_CONST0).op(F_CONST1).op(F_LE);
  int skip = f.forward(F_BRANCH_WHEN_ZERO);
  f.op(F_CONST1).op(F_RETURN);
  f.bind(skip);
  f.op(F_CONST0).op(F_RETURN);
  expect_ring(object(b.build()),
              {F_CONST0, F_CONST1, F_LE, F_BRANCH_WHEN_ZERO, F_CONST1, F_RETURN});
}

// The same for a statement ++ of a number local and its lvalue push.
TEST_F(TraceSwitchesTest, LocalIncrementIsRecordedApart) {
  ProgramBuilder b("ring.c");
  // The local starts at 0 and is 1 after the increment, which meets expect_ring's demand for a
  // result of 1.
  b.function("f", 0, 1).local_lvalue(0).op(F_INC).local(0).op(F_RETURN);
  expect_ring(object(b.build()), {F_LOCAL_LVALUE, F_INC, F_LOCAL, F_RETURN});
}

// The same for a statement assignment to an element of a local array and
// for an element read through a packed push of the index and the array.
TEST_F(TraceSwitchesTest, ElementAssignmentIsRecordedApart) {
  ProgramBuilder b("ring.c");
  Code &f = b.function("f", 0, 2);
  // Local 0 becomes ({ 0 }), and the next line stores 1 in its element 0, pushing the value, then
  // the index, then the array's lvalue.
  f.op(F_CONST0).op(F_AGGREGATE).u16(1).local_lvalue(0).op(F_VOID_ASSIGN);
  f.op(F_CONST1).op(F_CONST0).local_lvalue(0).op(F_INDEX_LVALUE).op(F_VOID_ASSIGN);
  f.op(F_CONST0).local(0).op(F_INDEX).op(F_POP_VALUE);
  // The bytes push local 1 and then local 0. Local 1 was not assigned and still reads 0, so it
  // serves as the index below the array, and the element returned is the 1 stored before.
  f.op(F_PUSH).u8(2).u8(0xC1).u8(0xC0).op(F_INDEX).op(F_RETURN);
  expect_ring(object(b.build()),
              {F_CONST0, F_AGGREGATE, F_LOCAL_LVALUE, F_VOID_ASSIGN, F_CONST1, F_CONST0,
               F_LOCAL_LVALUE, F_INDEX_LVALUE, F_VOID_ASSIGN, F_CONST0, F_LOCAL, F_INDEX,
               F_POP_VALUE, F_PUSH, F_INDEX, F_RETURN});
}

}  // namespace

namespace {

class AggregateTest : public VmTest {};

// ([ "a": 1, 2: "b", "a": 3 ]) keeps the later value of a repeated key.
TEST_F(AggregateTest, MappingAndArrayLiterals) {
  ProgramBuilder b("agg.c");
  int a = b.string("a");
  int bee = b.string("b");
  // The operand of F_AGGREGATE_ASSOC counts values, not pairs: three pairs are 6. "a" occurs
  // twice, so two entries remain, with "a" at 3.
  b.function("map").string(a).op(F_CONST1).op(F_BYTE).u8(2).string(bee).string(a).op(F_BYTE).u8(
      3).op(F_AGGREGATE_ASSOC).u16(6).op(F_RETURN);
  b.function("empty_map").op(F_AGGREGATE_ASSOC).u16(0).op(F_RETURN);
  b.function("empty_array").op(F_AGGREGATE).u16(0).op(F_RETURN);
  object_t *ob = object(b.build());

  EXPECT_EQ(call(ob, "map"), "");
  ASSERT_EQ(result.type, T_MAPPING);
  mapping_t *m = result.u.map;
  EXPECT_EQ(MAP_COUNT(m), 2u);
  EXPECT_EQ(find_string_in_mapping(m, "a")->u.number, 3);
  // Copying const1 gives a complete number value to use as a lookup key; just its number then has
  // to change.
  svalue_t two = const1;
  two.u.number = 2;
  svalue_t *v = find_in_mapping(m, &two);
  ASSERT_EQ(v->type, T_STRING);
  EXPECT_STREQ(v->u.string, "b");

  EXPECT_EQ(call(ob, "empty_map"), "");
  ASSERT_EQ(result.type, T_MAPPING);
  EXPECT_EQ(MAP_COUNT(result.u.map), 0u);
  EXPECT_EQ(call(ob, "empty_array"), "");
  ASSERT_EQ(result.type, T_ARRAY);
  EXPECT_EQ(result.u.arr, &the_null_array);
}

// A literal over the size limit fails with every value still released once.
TEST_F(AggregateTest, MappingLiteralOverTheLimit) {
  // The literal below has two different keys, "a" and "b", so the second one exceeds a limit of 1
  // while the four strings are still to be released.
  CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 1;
  ProgramBuilder b("agg_limit.c");
  int a = b.string("a");
  int bee = b.string("b");
  b.function("f").string(a).string(bee).string(bee).string(a).op(F_AGGREGATE_ASSOC).u16(4).op(
      F_RETURN);
  object_t *ob = object(b.build());
  EXPECT_EQ(call(ob, "f"), "Mapping exceeded maximum allowed size of 1.\n");
}

}  // namespace
