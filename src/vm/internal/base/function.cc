// Function values: making, releasing and calling them.
#include "vm/internal/base/function.h"

#include <cstring>

#include "base/internal/log.h"
#include "base/internal/tracing.h"
#include "compiler/internal/lexer_utils.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/call_trace.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/simulate.h"

// Builds, releases and runs counted function pointers. Each make_ routine gathers its counts
// through take_funp_counts, where a refusal can still raise an error, and then has new_funp fill
// the record, so a failed creation leaves nothing to undo. A pointer remembers its owner's program
// generation, and call_function_pointer compares it before using an index or code offset. Calls
// put bound arguments ahead of the passed ones, dispatch on the pointer's kind and leave the
// result in the shared apply_ret_value. A program stays allocated until both its ref and func_ref
// are 0.
static void check_func_ref(const program_t *prog) {
  if (prog->func_ref == UINT32_MAX) error("Too many function pointers to /%s.\n", prog->filename);
}

// The counts a new pointer holds: its owner (current_object), the program its
// code is in (null: none) and the array of arguments it binds, which is
// returned (null: none).  Each is looked at before any is taken, so that a
// refused one leaves none taken.
static array_t *take_funp_counts(program_t *prog, svalue_t *args, const char *from) {
  // Anything but an array here means no bound arguments; it is ignored without an error.
  array_t *bound = args && args->type == T_ARRAY ? args->u.arr : nullptr;
  if (prog) check_func_ref(prog);
  if (bound) check_counted_ref(bound);
  add_ref(current_object, from);
  if (prog) add_func_ref(prog);
  if (bound) add_counted_ref(bound);
  return bound;
}

// A fresh pointer owned by current_object, holding one reference; its counts
// (take_funp_counts) are taken already, and `bound` passes to it.
static funptr_t *new_funp(int16_t type, array_t *bound) {
  auto *fp = static_cast<funptr_t *>(operator new(sizeof(funptr_t)));
  std::memset(fp, 0, sizeof *fp);
  fp->hdr.ref = 1;
  fp->hdr.type = type;
  fp->hdr.owner = current_object;
  // Snapshot for funp_is_stale: once the owner's generation moves on, this pointer no longer
  // matches it.
  fp->hdr.owner_gen = current_object->prog_generation;
  fp->hdr.args = bound;
  return fp;
}

void add_func_ref(program_t *prog) {
  // The check comes before the increment because a wrap from UINT32_MAX to 0 would let
  // dealloc_funp free a program that pointers still use.
  check_func_ref(prog);
  prog->func_ref++;
  debug_log(DBG_d_flag, "add func ref /%s: now %i\n", logged_text(prog->filename).c_str(),
            static_cast<int>(prog->func_ref));
}

funptr_t *make_lfun_funp(int index, svalue_t *args) {
  if (hook_pending_replace_program(current_object))
    error("cannot bind an lfun fp to an object with a pending replace_program()\n");
  program_t *prog = current_object->prog;
  // index is relative to the running program's place in the object; adding function_index_offset
  // gives the slot in the object's whole table. With index 3 and offset 40, the slot is 43.
  int findex = static_cast<uint16_t>(index + function_index_offset);
  uint16_t flags = prog->function_flags[findex];
  // An alias entry carries the real slot in its low 15 bits, so the pointer stores the target and
  // not the alias.
  if (flags & FUNC_ALIAS) findex = flags & 0x7fff;
  array_t *bound = take_funp_counts(prog, args, "make_lfun_funp");
  funptr_t *fp = new_funp(FP_LOCAL | FP_NOT_BINDABLE, bound);
  fp->f.local.prog = prog;
  fp->f.local.index = static_cast<int16_t>(findex);
  return fp;
}

funptr_t *make_efun_funp(int opcode, svalue_t *args) {
  funptr_t *fp = new_funp(FP_EFUN, take_funp_counts(nullptr, args, "make_efun_funp"));
  fp->f.efun.index = static_cast<int16_t>(opcode);
  return fp;
}

funptr_t *make_simul_funp(int index, svalue_t *args) {
  funptr_t *fp = new_funp(FP_SIMUL, take_funp_counts(nullptr, args, "make_simul_funp"));
  fp->f.simul.index = static_cast<int16_t>(index);
  return fp;
}

// Must run with pc at the first instruction of the functional's body, since the offset is taken
// from it. With pc 100 bytes into the program and len 20, the offset is 100 and the creating code
// goes on at 120, past the body.
funptr_t *make_functional_funp(short num_arg, short num_local, short len, svalue_t *args,
                               int flag) {
  if (hook_pending_replace_program(current_object))
    error("cannot bind a functional to an object with a pending replace_program()\n");
  array_t *bound = take_funp_counts(current_prog, args, "make_functional_funp");
  funptr_t *fp = new_funp(static_cast<int16_t>(FP_FUNCTIONAL + flag), bound);
  fp->f.functional.prog = current_prog;
  fp->f.functional.num_arg = static_cast<uint8_t>(num_arg);
  fp->f.functional.num_local = static_cast<uint8_t>(num_local);
  fp->f.functional.offset = static_cast<int32_t>(pc - current_prog->program);
  pc += static_cast<uint16_t>(len);
  // The body addresses functions and variables relative to these two offsets, so they are kept
  // here and put back when the pointer is called.
  fp->f.functional.fio = static_cast<int16_t>(function_index_offset);
  fp->f.functional.vio = static_cast<int16_t>(variable_index_offset);
  // Bound arguments arrive as ordinary leading ones, so they count as declared: 1 declared and 2
  // bound make 3. Otherwise the frame setup would pop the surplus.
  if (bound) fp->f.functional.num_arg = static_cast<uint8_t>(num_arg + bound->size);
  return fp;
}

bool funp_is_stale(const funptr_t *fp) {
  // The mask drops FP_NOT_BINDABLE, so both forms of a functional are compared. Efun and simul
  // pointers hold no program index and never go stale. For the other kinds the owner must not be
  // null.
  int kind = fp->hdr.type & FP_MASK;
  return (kind == FP_LOCAL || kind == FP_FUNCTIONAL) && fp->hdr.owner_gen != fp->hdr.owner->prog_generation;
}

void free_funp(funptr_t *fp) {
  if (--fp->hdr.ref > 0) return;
  dealloc_funp(fp);
}

void dealloc_funp(funptr_t *fp) {
  if (fp->hdr.owner) free_object(&fp->hdr.owner, "free_funp");
  if (fp->hdr.args) free_array(fp->hdr.args);
  program_t *prog = nullptr;
  // Only these kinds took a func_ref when made, so only they give one back.
  switch (fp->hdr.type) {
    case FP_LOCAL | FP_NOT_BINDABLE:
      prog = fp->f.local.prog;
      break;
    case FP_FUNCTIONAL:
    case FP_FUNCTIONAL | FP_NOT_BINDABLE:
      prog = fp->f.functional.prog;
      break;
    default:
      break;
  }
  if (prog) {
    prog->func_ref--;
    debug_log(DBG_d_flag, "subtr func ref /%s: now %i\n", logged_text(prog->filename).c_str(),
              static_cast<int>(prog->func_ref));
    // Whichever of the two counts reaches 0 last frees the program; here that is the last pointer
    // into a program with no other references.
    if (prog->func_ref == 0 && prog->ref == 0) deallocate_program(prog);
  }
  operator delete(fp);
}

// Runs an efun through its pointer: fp is at the first of num_arg arguments.
static void call_efun_pointer(int index, int num_arg) {
  const instr_t *row = &instrs[index];
  fp = sp - num_arg + 1;
  // Exactly one missing argument can be supplied from the efun's default: with min_arg 2 and 1
  // passed, the default is pushed as the second. A larger gap is an error.
  if (num_arg == row->min_arg - 1) {
    if (row->Default == DEFAULT_NONE)
      error("Too few arguments to efun %s in efun pointer.\n", query_instr_name(index));
    if (row->Default == DEFAULT_THIS_OBJECT)
      push_object(current_object);
    else
      push_number(row->Default);
    num_arg++;
  } else if (num_arg < row->min_arg) {
    error("Too few arguments to efun %s in efun pointer.\n", query_instr_name(index));
  } else if (row->max_arg != -1 && num_arg > row->max_arg) {
    error("Too many arguments to efun %s in efun pointer.\n", query_instr_name(index));
  }
  st_num_arg = num_arg;
  // Up to three arguments of a fixed-arity efun are all checked; otherwise only the required ones
  // are, and never more than four. Five arguments to an efun with min_arg 2 get two checks.
  int checked = (num_arg <= 3 && row->max_arg != -1) ? num_arg : row->min_arg;
  if (checked > 4) checked = 4;
  svalue_t *arg = sp - num_arg + 1;
  for (int i = 0; i < checked; i++) {
    if (!(arg[i].type & row->type[i])) bad_argument(&arg[i], row->type[i], i + 1, index);
  }
  if (Tracer::enabled()) {
    // Pointer calls name their arguments whatever the execution-context
    // setting says.
    call_efun_traced(index, true);
  } else {
    efun_table[index - EFUN_BASE]();
  }
  int_free_svalue(&apply_ret_value);
  // An efun without a value pushes nothing, so popping here would take a slot that belongs to the
  // caller.
  if (row->ret_type == CT_NOVALUE) {
    apply_ret_value = const0;
  } else {
    // The value moves off the stack with its count, so it is neither copied nor freed.
    apply_ret_value = *sp--;
  }
}

svalue_t *call_function_pointer(funptr_t *funp, int num_arg) {
  object_t *owner = funp->hdr.owner;
  if (!owner) error("Owner (/%s) of function pointer is destructed.\n", "(null)");
  if (owner->flags & O_DESTRUCTED)
    error("Owner (/%s) of function pointer is destructed.\n", owner->obname);
  // Comes after the owner checks because funp_is_stale reads through the owner.
  if (funp_is_stale(funp))
    error("Stale function pointer: owner /%s was recompiled since it was created.\n",
          owner->obname);

  start_eval_if_top_level();
  // This outer frame saves the caller's registers before they are overwritten below;
  // remove_fake_frame undoes it on the normal paths.
  push_control_stack(FRAME_FAKE | FRAME_OB_CHANGE);
  csp->fr.funp = funp;
  csp->num_local_variables = 0;
  pc = fake_program;
  current_prog = &fake_prog;
  caller_type = ORIGIN_FUNCTION_POINTER;
  previous_ob = current_object;
  current_object = owner;

  // Bound arguments come first.  Destructed objects among them are replaced
  // in the shared array itself, so later calls see undefined as well.
  array_t *bound = funp->hdr.args;
  if (bound && bound->size > 0) {
    int n = bound->size;
    for (int i = n - 1; i >= 0; i--) {
      if (bound->item[i].type == T_OBJECT && (bound->item[i].u.ob->flags & O_DESTRUCTED))
        assign_svalue(&bound->item[i], &const0u);
    }
    check_stack(n);
    svalue_t *first = sp - num_arg + 1;
    // Shifts the passed arguments up to open a gap beneath them: with 2 passed and 1 bound, they
    // move one slot and the bound value goes first. The ranges may overlap, hence memmove.
    std::memmove(first + n, first, sizeof(svalue_t) * num_arg);
    // The gap holds nothing until each copy is counted: a refused one leaves
    // it undefined, not the moved arguments that an error would release twice.
    const svalue_t undefined = const0u;
    for (int i = 0; i < n; i++) first[i] = undefined;
    sp += n;
    for (int i = 0; i < n; i++) assign_svalue_no_free(first + i, &bound->item[i]);
    num_arg += n;
  }

  switch (funp->hdr.type) {
    case FP_EFUN:
      call_efun_pointer(funp->f.efun.index, num_arg);
      remove_fake_frame();
      // call_efun_pointer has already moved the result into apply_ret_value, so the pop after the
      // switch must be skipped.
      return &apply_ret_value;
    case FP_SIMUL:
      hook_call_simul_efun(funp->f.simul.index, num_arg);
      break;
    case FP_FUNCTIONAL:
    case FP_FUNCTIONAL | FP_NOT_BINDABLE: {
      const functional_t &fn = funp->f.functional;
      fp = sp - num_arg + 1;
      push_control_stack(FRAME_FUNP);
      csp->fr.funp = funp;
      current_prog = fn.prog;
      caller_type = ORIGIN_FUNCTIONAL;
      csp->num_local_variables = num_arg;
      setup_variables(num_arg, fn.num_local, fn.num_arg);
      function_index_offset = fn.fio;
      variable_index_offset = fn.vio;
      eval_instruction(fn.prog->program + fn.offset);
      break;
    }
    case FP_LOCAL | FP_NOT_BINDABLE: {
      program_t *prog = owner->prog;
      int findex = funp->f.local.index;
      uint16_t flags = prog->function_flags[findex];
      if (flags & (FUNC_UNDEFINED | FUNC_PROTOTYPE))
        error("Undefined lfun pointer called: %s\n", function_name(prog, findex));
      if (flags & FUNC_ALIAS) findex = flags & 0x7fff;
      program_t *def;
      int row, fio, vio;
      resolve_function_slot(prog, findex, &def, &row, &fio, &vio);
      // Defaults are filled before the frame is pushed, so num_arg and fp below already describe
      // the complete argument list.
      num_arg = fill_default_args_as(owner, fio, vio, def, &def->function_table[row],
                                     def->function_flags[def->last_inherited + row], num_arg,
                                     false);
      fp = sp - num_arg + 1;
      push_control_stack(FRAME_FUNCTION);
      current_prog = prog;
      caller_type = ORIGIN_LOCAL;
      csp->num_local_variables = num_arg;
      function_t *fn = setup_new_frame(findex);
      eval_instruction(current_prog->program + fn->address);
      break;
    }
    default:
      error("Unsupported function pointer type.\n");
  }
  int_free_svalue(&apply_ret_value);
  apply_ret_value = *sp--;
  remove_fake_frame();
  return &apply_ret_value;
}

svalue_t *safe_call_function_pointer(funptr_t *funp, int num_arg, bool hold) {
  error_context_t econ;
  // The saved stack level lies below the arguments, so an error discards them too, as a finished
  // call would.
  save_context(&econ, sp - num_arg);
  svalue_t *ret;
  bool held = false;
  try {
    if (hold) {
      // Counted inside the try, so a refused count ends in a null result like other LPC errors;
      // held makes sure only a count really taken is released.
      add_counted_ref(&funp->hdr);
      held = true;
    }
    ret = call_function_pointer(funp, num_arg);
  } catch (const lpc_error_t &) {
    restore_context(&econ);
    ret = nullptr;
  }
  pop_context(&econ);
  if (held) free_funp(funp);
  // Null means an error was caught. Otherwise the result is the shared apply_ret_value, which the
  // next call overwrites.
  return ret;
}
