// The bodies of push_control_stack and setup_variables, for the call paths
// that inline them: the call opcodes and calls by name.  A call should cost
// no function calls of its own beyond the work it needs.
#pragma once

#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/simulate.h"

// Releases a trace id left in a reused frame slot; out of line so that the
// frame code stays free of the shared pointer's release sequence.
void drop_frame_trace_id(control_stack_t *frame);

// Fills a new frame with the caller's registers; resume_pc is where the
// caller goes on.  The trace id and the function's row are left to the caller.
[[gnu::always_inline]] inline void save_caller_registers(control_stack_t *frame, int framekind,
                                                         char *resume_pc) {
  frame->ob = current_object;
  frame->prev_ob = previous_ob;
  frame->prog = current_prog;
  frame->pc = resume_pc;
  frame->fp = fp;
  frame->function_index_offset = function_index_offset;
  frame->variable_index_offset = variable_index_offset;
  frame->caller_type = static_cast<uint16_t>(caller_type);
  frame->framekind = static_cast<uint16_t>(framekind);
  frame->defers = nullptr;
}

// push_control_stack.
[[gnu::always_inline]] inline void push_frame(int framekind) {
  if (__builtin_expect(csp >= control_stack + CONTROL_STACK_SIZE - 1, 0)) {
    too_deep_error = 1;
    error("Too deep recursion.\n");
  }
  csp++;
  save_caller_registers(csp, framekind, pc);
  if (__builtin_expect(csp->trace_id != nullptr, 0)) drop_frame_trace_id(csp);
}

// setup_variables.  The slots are filled through a local pointer and a local
// copy of const0u: stores through the global sp would make the compiler
// reload both every slot.
[[gnu::always_inline]] inline void lay_out_locals(int num_arg, int num_local, int num_declared) {
  int n = num_declared - num_arg + num_local;
  if (__builtin_expect(num_arg > num_declared, 0)) {
    pop_n_elems(num_arg - num_declared);
    n = num_local;
  }
  check_stack(n);
  const svalue_t undefined = const0u;
  svalue_t *top = sp;
  for (int i = 0; i < n; i++) *++top = undefined;
  sp = top;
  csp->num_local_variables = num_declared + num_local;
  fp = top - (num_declared + num_local) + 1;
}

// The frame of a call by name to entry, the definition found for ob, with
// num_arg arguments on the stack (defaults already filled): pushed, its
// locals laid out and ob made the current object.  Returns the function's
// first instruction.  kBare: the caller knows the function has no ellipsis
// and no locals and is given exactly its declared arguments, so the frame is
// the arguments as they lie.
template <bool kBare = false>
[[gnu::always_inline]] inline char *enter_found_function(const lookup_entry_s &entry,
                                                         object_t *ob, int num_arg, int origin,
                                                         int framekind) {
  program_t *prog = entry.progp;
  function_t *funp = entry.funp;
  push_frame(framekind);
  current_prog = prog;
  function_index_offset = entry.function_index_offset;
  variable_index_offset = entry.variable_index_offset;
  caller_type = origin;
  csp->fr.table_index = entry.row;
  csp->num_local_variables = num_arg;
  if constexpr (kBare) {
    check_stack(0);
    fp = sp - num_arg + 1;
  } else if (entry.flags & FUNC_ELLIPSIS) {
    setup_varargs_variables(num_arg, funp->num_local, funp->num_arg);
  } else {
    lay_out_locals(num_arg, funp->num_local, funp->num_arg);
  }
  previous_ob = current_object;
  current_object = ob;
  return prog->program + funp->address;
}
