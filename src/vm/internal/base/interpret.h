// The virtual machine's stacks, registers and call frames, and the bytecode
// loop that runs on them.
//
// The value stack holds arguments, locals and temporaries; the control stack
// holds one frame per active call, in which the caller's registers are saved
// while the callee runs.  Both are fixed arrays: pushing never allocates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vm/internal/base/program.h"
#include "vm/internal/base/svalue.h"

struct function_t;
struct defer_list;

// Value stack: guard slots at both ends; `sp` points at the top value and
// sits one below the first usable slot when the stack is empty.
constexpr int VALUE_STACK_GUARD = 10;
constexpr int VALUE_STACK_SIZE = 65536;
// Control stack: 5 spare frames at both ends, at most 150 active.
constexpr int CONTROL_STACK_SPARE = 5;
constexpr int CONTROL_STACK_SIZE = 150;

// Frame kinds (framekind & 3) and flags.
enum : uint16_t {
  FRAME_FUNCTION = 0,
  FRAME_FUNP = 1,  // a closure run through a function pointer
  FRAME_CATCH = 2,
  FRAME_FAKE = 3,  // no LPC code of its own (efun pointers)
  FRAME_MASK = 3,
  FRAME_OB_CHANGE = 4,            // the call changed current_object
  FRAME_EXTERNAL = 8,             // returning from it returns to native code
  FRAME_RETURNED_FROM_CATCH = 16,  // a return ran inside a catch
  // Entered by call_other from the running loop: the target and the name
  // lie under the arguments, and the result replaces them on return.
  FRAME_CALL_OTHER = 32
};

// Call origins, one bit each.
enum : int {
  ORIGIN_DRIVER = 1,
  ORIGIN_LOCAL = 2,
  ORIGIN_CALL_OTHER = 4,
  ORIGIN_SIMUL_EFUN = 8,
  ORIGIN_INTERNAL = 16,
  ORIGIN_EFUN = 32,
  ORIGIN_FUNCTION_POINTER = 64,
  ORIGIN_FUNCTIONAL = 128,
};

// One call frame: the caller's registers plus facts about the call.
struct control_stack_t {
  union {
    int table_index;  // function-table row of the called function in its program
    funptr_t *funp;   // FRAME_FUNP: the pointer being run
  } fr;
  object_t *ob;        // caller's current_object
  object_t *prev_ob;   // caller's previous_ob
  program_t *prog;     // caller's current_prog
  char *pc;            // where the caller resumes
  svalue_t *fp;        // caller's fp
  defer_list *defers;  // deferred calls run when the frame is popped
  // Actual argument count until the frame is set up, then the frame's
  // argument and local slots.
  int num_local_variables;
  int function_index_offset;  // caller's
  int variable_index_offset;  // caller's
  uint16_t caller_type;       // caller's origin
  uint16_t framekind;
  std::shared_ptr<const std::string> trace_id;  // names the call in trace events
};

// A reference value made by "&variable"; lives while the frame that made it.
// Allocated with new; kill_ref deletes it once no T_REF value points at it.
struct ref_t {
  uint32_t ref;           // T_REF values pointing at it
  ref_t *next, *prev;     // global_ref_list links; a dead reference links to itself
  control_stack_t *csp;   // the frame that made it
  svalue_t *lvalue;       // the referenced variable; null once dead
  svalue_t sv;            // keeps the owning container alive, or a plain number
  svalue_t *codepoint_owner;  // a reference to one character: the string's slot
  int32_t codepoint_index;
};

// One deferred call on a frame.
struct defer_list {
  defer_list *next;
  svalue_t func;  // a function pointer
  svalue_t tp;    // command giver to install while it runs, or 0
};

// Value stack.
extern svalue_t _stack[VALUE_STACK_GUARD * 2 + VALUE_STACK_SIZE];
extern svalue_t *const end_of_stack;  // a push reaching this is an overflow
extern svalue_t *sp;

// Control stack.
extern control_stack_t _control_stack[CONTROL_STACK_SPARE * 2 + CONTROL_STACK_SIZE];
extern control_stack_t *const control_stack;  // first usable frame
extern control_stack_t *csp;                  // innermost frame

// Registers.
extern object_t *current_object;
extern object_t *previous_ob;
extern program_t *current_prog;
extern char *pc;
extern svalue_t *fp;
extern int function_index_offset;
extern int variable_index_offset;
extern int caller_type;
extern int call_origin;     // origin the next apply_low takes; it clears it
extern int st_num_arg;      // argument count of the efun being run
extern int num_varargs;     // values the last spread added for the next consumer
extern int too_deep_error;  // set before stack-overflow and recursion errors
extern ref_t *global_ref_list;
extern int64_t boot_time;  // seconds since 1970 when the driver started

// Recent-instruction ring, filled while "trace code" is on: the opcode (the
// efun number for efun calls), its address and the frame's stack size.
// instruction_ring_last is where the next entry goes (the oldest entry).
constexpr int INSTRUCTION_RING_SIZE = 60;
extern int previous_instruction[INSTRUCTION_RING_SIZE];
extern char *previous_pc[INSTRUCTION_RING_SIZE];
extern int stack_size[INSTRUCTION_RING_SIZE];
extern int instruction_ring_last;

// Program and code of frames without LPC code of their own.
extern program_t fake_prog;
extern char fake_program[];

// Frames.
// Opens a frame saving the registers; a full control stack raises
// "Too deep recursion.\n".  The caller then sets fr and num_local_variables.
void push_control_stack(int framekind);
// Runs the frame's deferred calls, restores the registers, drops the frame.
void pop_control_stack();
// Drops a FRAME_FAKE frame: registers only, no deferred calls.
void remove_fake_frame();
// Resolves slot findex of current_prog (aliases, inherits), sets
// current_prog and the index offsets, and lays out the frame's arguments and
// locals; returns the function's row.
function_t *setup_new_frame(int findex);
// Fits num_arg actual arguments to num_declared (surplus dropped, missing
// ones undefined), adds num_local undefined locals, sets fp.
void setup_variables(int num_arg, int num_local, int num_declared);
// The same for a function whose last parameter collects the rest in an array.
void setup_varargs_variables(int num_arg, int num_local, int num_declared);
// Supplies missing arguments (defaults run as "#" functions); returns the new
// argument count.
int fill_default_args(program_t *prog, function_t *funcp, int funflags, int num_arg);
// The same, computing the defaults as object ob with the defining program's
// index offsets (fio, vio).  from_apply: arguments missing up to min_arg are
// padded with undefined instead of raising, as native applies want.
int fill_default_args_as(object_t *ob, int fio, int vio, program_t *prog, function_t *funcp,
                         int funflags, int num_arg, bool from_apply);
// Resolves a runtime function slot to its defining program and row.
void get_function_at_index(program_t *prog, int findex, program_t **def_prog, int *row);
// The same, also giving the defining program's index offsets in prog.
void resolve_function_slot(program_t *prog, int findex, program_t **def_prog, int *row, int *fio,
                           int *vio);
const char *function_name(program_t *prog, int findex);
// Calls slot findex of ob's program with num_arg values on the stack; the
// result is left on the stack.  Checks neither visibility nor shadows.
void call_direct(object_t *ob, int findex, int origin, int num_arg);
// A slot of a program resolved once, for a caller that calls it by row again
// and again (the master's applies): valid while the program is the object's.
struct resolved_call_t {
  program_t *def;      // the program that defines the function
  function_t *funp;    // its row there
  int row;
  int fio, vio;        // def's function and variable index offsets in the program
  uint16_t flags;      // def's own flag word of the function
  bool may_fill;       // defined by the slot and has default arguments
};
resolved_call_t resolve_call(program_t *prog, int findex);
// call_direct of a resolved slot of ob's program.
void call_resolved(object_t *ob, const resolved_call_t &call, int origin, int num_arg);
void call___INIT(object_t *ob);
void reset_machine(int first);

// Runs bytecode from p in the frame the caller set up, until a return leaves
// a frame that native code entered.
void eval_instruction(char *p);
// Nonzero while instructions are traced ("trace code", the LPC debug level,
// "trace lpc instructions"): the loop then runs its per-instruction
// bookkeeping.  Recomputed by refresh_vm_trace_flags(), which the outermost
// eval_instruction runs on entry; code that changes the debug level or those
// settings while LPC runs calls it too.
extern int vm_trace_flags;
void refresh_vm_trace_flags();

// Value-stack helpers; all test for overflow before writing.
[[noreturn]] void stack_overflow();
inline void check_stack(int n) {
  if (__builtin_expect(sp + n >= end_of_stack, 0)) stack_overflow();
}
void push_number(LPC_INT n);
void push_real(LPC_FLOAT r);
void push_undefined();
void push_object(object_t *ob);
void push_mapping(mapping_t *m);
// The two that take over the caller's reference release it when the stack
// is full, so that what was built is not lost with the error.
void push_refed_array(array_t *v);
void push_array(array_t *v);
void push_malloced_string(const char *s);
void push_shared_string(const char *s);
void push_constant_string(const char *s);
void copy_and_push_string(const char *s);
void push_svalue(const svalue_t *v);
void pop_stack();
void pop_2_elems();
void pop_3_elems();
void pop_n_elems(int n);

void kill_ref(ref_t *ref);
void free_string_svalue(svalue_t *v);
// Makes a string value's text its own, to be written in place: anything but
// a malloc'd block with exactly one holder is replaced by a fresh copy.
void unlink_string_svalue(svalue_t *v);

// Argument errors (never return).  `instr` is an opcode or efun number.
[[noreturn]] void bad_arg(int arg, int instr);
[[noreturn]] void bad_argument(svalue_t *val, int type, int arg, int instr);
[[noreturn]] void bad_argument_multiple_types(svalue_t *val, const int *types, int arg, int instr);
// Name of a run-time type code ("int", "string", ...).
const char *type_name(int type);

// Source location of a code address.
void get_explicit_line_number_info(char *p, program_t *prog, const char **ret_file, int *ret_line);
// "/file:line" in a static buffer valid until the next call.
const char *get_line_number(char *p, const program_t *progp);
// Name of a function of the shadowing program that the shadowed one declares
// nomask, or null.
const char *check_shadow_functions(program_t *shadow, program_t *victim);
// A new counted string "/" + name ("<function>" is copied unchanged).
char *add_slash(const char *name);
