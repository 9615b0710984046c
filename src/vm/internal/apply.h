// Entering LPC from native code: calls by name with shadows, visibility,
// missing and default arguments; the shared result slot; efun callbacks.
#pragma once

#include "base/internal/stralloc.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/svalue.h"

struct funptr_t;
struct function_t;

// Result of the most recent apply, function-pointer call or efun callback;
// valid until the next one (which releases it first).
extern svalue_t apply_ret_value;

// Calls fun on ob with the num_arg values on top of the stack.  1: the result
// is on top of the stack; 0: no such callable function (arguments popped).
// Takes its origin from call_origin and clears it.
int apply_low(const char *fun, object_t *ob, int num_arg);
// apply_low for a name that is a shared string (its address is the lookup
// key: the text is not hashed again).
int apply_low_shared(const char *fun, object_t *ob, int num_arg);
// The call of call_other: apply_low with origin ORIGIN_CALL_OTHER for a name
// held as a string value (a shared one is its own lookup key).
int apply_call_other(const svalue_t *name, object_t *ob, int num_arg);
// call_other's plain call: arg[0] holds the target ob (live), arg[1] the
// name, and the nextra arguments lie above them on top of the stack.  The
// result (undefined when there is no such function) replaces all of them.
void apply_call_other_in_place(svalue_t *arg, object_t *ob, int nextra);
// call_other run by the interpreter loop that meets it, like a local call:
// arg[0..num_arg-1] are the efun's arguments on top of the stack, the
// registers saved, pc just after the instruction.  For the usual call (a
// live object, a shared name, from a live object, no trace scopes) pushes
// the callee's frame, marked FRAME_CALL_OTHER, and returns its first
// instruction; when there is no such function the undefined result replaces
// the arguments and pc is returned.  Null: not the usual call, nothing done
// (the efun runs).  Each place of a program that calls remembers what the
// name found there; the loop tries that first (enter_remembered_call_other)
// and this when it does not serve.
char *enter_call_other(svalue_t *arg, int num_arg);
// After the return from a FRAME_CALL_OTHER frame whose arguments began at
// frame_fp, with top the stack's top: the result on top replaces the target
// and the name lying under them; returns the new top.  The name is the shared
// string it was at the call; the target may have become 0 (a destructed
// object's references on the stack are cleared).  A callee that left its
// stack short (an efun popping more than it was given) is put right as a
// nested call would: everything from the target up gives way to the result.
[[gnu::always_inline]] inline svalue_t *finish_call_other_in_loop(svalue_t *frame_fp,
                                                                   svalue_t *top) {
  svalue_t *arg = frame_fp - 2;
  svalue_t ret = *top;
  if (__builtin_expect(top == frame_fp, 1)) {
    free_string(arg[1].u.string);
  } else {
    sp = top;
    int_free_svalue(&arg[1]);
  }
  // The target usually has other holders: one count less.
  if (arg[0].type == T_OBJECT && arg[0].u.ob->ref > 1) {
    arg[0].u.ob->ref--;
  } else {
    sp = top;
    int_free_svalue(&arg[0]);
  }
  *arg = ret;
  return arg;
}
// apply_low with the given origin; the result moves into apply_ret_value,
// whose address is returned, or null.
svalue_t *apply(const char *fun, object_t *ob, int num_arg, int where);
// As apply, but a destructed ob or an LPC error inside gives null (the error
// is reported first); the stack is left as before the arguments.
svalue_t *safe_apply(const char *fun, object_t *ob, int num_arg, int where);
// safe_apply that tells a missing function from a failed one: *found is
// false when ob is destructed or has no such function to call, true when
// one ran (whether it returned or raised an error).
svalue_t *safe_apply_found(const char *fun, object_t *ob, int num_arg, int where, bool *found);
// safe_apply for a name that is a shared string (looked up by its address).
svalue_t *safe_apply_shared(const char *fun, object_t *ob, int num_arg, int where);
// True when a call of fun (a shared string) on ob would find no function and
// do nothing else at all, so that the caller may leave it out together with
// the building of its arguments; false when in doubt.
bool apply_surely_misses(const char *fun, object_t *ob);
// The run-time argument check of calls between objects.
void check_co_args(int num_arg, const program_t *prog, const function_t *fun, int findex);

// A callback taken from efun arguments: an object and a function name, or a
// function pointer, plus the extra arguments given after it.
struct function_to_call_t {
  object_t *ob;  // object called by name; null for a function pointer
  union {
    funptr_t *fp;
    const char *str;
  } f;
  int narg;        // extra arguments after the callback
  svalue_t *args;  // the first of them, still on the value stack
};

// Fills ftc from the running efun's arguments starting at argument narg
// (counted from 0).
void process_efun_callback(int narg, function_to_call_t *ftc, int instr);
// Calls the callback with the n values the caller pushed, then its extra
// arguments; returns apply_ret_value or null (no such function).
svalue_t *call_efun_callback(function_to_call_t *ftc, int n);
// Same, with LPC errors caught (reported, result null).
svalue_t *safe_call_efun_callback(function_to_call_t *ftc, int n);
