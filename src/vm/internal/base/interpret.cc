// The value and control stacks, call frames, and the bytecode loop.
#include "vm/internal/base/interpret.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "backend.h"
#include "base/internal/log.h"
#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "base/internal/regular_file.h"
#include "base/internal/stralloc.h"
#include "base/internal/tracing.h"
#include "compiler/internal/lexer_utils.h"
#include "packages/ops/ops.h"
#include "vm/internal/apply.h"
#include "vm/internal/call_other_entry.h"
#include "vm/internal/base/aggregates.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/control_flow.h"
#include "vm/internal/base/debug.h"
#include "vm/internal/base/frame_inline.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/lvalues.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/operators.h"
#include "vm/internal/base/program.h"
#include "vm/internal/base/sscanf.h"
#include "vm/internal/call_trace.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/parse_command.h"
#include "vm/internal/simul_efun.h"
#include "vm/internal/simulate.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "bytecode operands are little-endian and read in place");

svalue_t _stack[VALUE_STACK_GUARD * 2 + VALUE_STACK_SIZE];
svalue_t *const end_of_stack = _stack + VALUE_STACK_GUARD + VALUE_STACK_SIZE;
svalue_t *sp = _stack + VALUE_STACK_GUARD - 1;

control_stack_t _control_stack[CONTROL_STACK_SPARE * 2 + CONTROL_STACK_SIZE];
control_stack_t *const control_stack = _control_stack + CONTROL_STACK_SPARE;
control_stack_t *csp = _control_stack + CONTROL_STACK_SPARE - 1;

object_t *current_object = nullptr;
object_t *previous_ob = nullptr;
program_t *current_prog = nullptr;
char *pc = nullptr;
svalue_t *fp = nullptr;
int function_index_offset = 0;
int variable_index_offset = 0;
int caller_type = 0;
int call_origin = 0;
int st_num_arg = 0;
int num_varargs = 0;
int too_deep_error = 0;
ref_t *global_ref_list = nullptr;
int64_t boot_time = 0;

// Frames without code of their own return through this one instruction.
char fake_program[1] = {static_cast<char>(F_RETURN)};
program_t fake_prog = [] {
  program_t p = {};
  p.filename = "<driver>";
  p.program = fake_program;
  p.program_size = 1;
  return p;
}();

// ---------------------------------------------------------------------------
// Value-stack helpers.

void stack_overflow() {
  too_deep_error = 1;
  error("stack overflow");
}

// Room for one more value; raises on overflow before anything is written.
#define STACK_ROOM                                                   \
  do {                                                               \
    if (__builtin_expect(sp + 1 >= end_of_stack, 0)) stack_overflow(); \
  } while (0)
#define STACK_INC \
  do {            \
    STACK_ROOM;   \
    sp++;         \
  } while (0)

void push_number(LPC_INT n) {
  STACK_INC;
  sp->type = T_NUMBER;
  sp->subtype = 0;
  sp->u.number = n;
}

void push_real(LPC_FLOAT r) {
  STACK_INC;
  sp->type = T_REAL;
  sp->subtype = 0;
  sp->u.real = r;
}

void push_undefined() {
  STACK_INC;
  *sp = const0u;
}

void push_object(object_t *ob) {
  if (!ob || (ob->flags & O_DESTRUCTED)) {
    push_undefined();
    return;
  }
  // The count is taken before the slot is: a refused one leaves the stack as
  // it was, not a raised top over whatever the slot held last.
  STACK_ROOM;
  add_ref(ob, "push_object");
  sp++;
  sp->type = T_OBJECT;
  sp->subtype = 0;
  sp->u.ob = ob;
}

void push_mapping(mapping_t *m) {
  // The count is taken between the room and the slot: neither refusal
  // leaves anything behind.
  STACK_ROOM;
  add_counted_ref(m);
  sp++;
  sp->type = T_MAPPING;
  sp->subtype = 0;
  sp->u.map = m;
}

void push_refed_array(array_t *v) {
  if (__builtin_expect(sp + 1 >= end_of_stack, 0)) {
    free_array(v);
    stack_overflow();
  }
  sp++;
  sp->type = T_ARRAY;
  sp->subtype = 0;
  sp->u.arr = v;
}

void push_array(array_t *v) {
  STACK_ROOM;
  add_counted_ref(v);
  sp++;
  sp->type = T_ARRAY;
  sp->subtype = 0;
  sp->u.arr = v;
}

void push_malloced_string(const char *s) {
  if (__builtin_expect(sp + 1 >= end_of_stack, 0)) {
    free_malloc_string(s);
    stack_overflow();
  }
  sp++;
  sp->type = T_STRING;
  sp->subtype = STRING_MALLOC;
  sp->u.string = const_cast<char *>(s);
}

void push_shared_string(const char *s) {
  STACK_INC;
  sp->type = T_STRING;
  sp->subtype = STRING_SHARED;
  sp->u.string = ref_string(s);
}

void push_constant_string(const char *s) {
  STACK_INC;
  sp->type = T_STRING;
  sp->subtype = STRING_CONSTANT;
  sp->u.string = const_cast<char *>(s);
}

void copy_and_push_string(const char *s) {
  STACK_ROOM;
  char *copy = string_copy(s);  // may raise: the slot is taken after it
  sp++;
  sp->type = T_STRING;
  sp->subtype = STRING_MALLOC;
  sp->u.string = copy;
}

void push_svalue(const svalue_t *v) {
  STACK_INC;
  assign_svalue_no_free(sp, v);
}

void pop_stack() {
  int_free_svalue(sp);
  sp--;
}

void pop_2_elems() {
  pop_stack();
  pop_stack();
}

void pop_3_elems() {
  pop_stack();
  pop_stack();
  pop_stack();
}

void pop_n_elems(int n) {
  while (n-- > 0) pop_stack();
}

void free_string_svalue(svalue_t *v) {
  if (v->subtype & STRING_COUNTED) {
    if (v->subtype & STRING_HASHED)
      free_string(v->u.string);
    else
      free_malloc_string(v->u.string);
  }
}

void unlink_string_svalue(svalue_t *v) {
  switch (v->subtype) {
    case STRING_MALLOC:
      // Only the one holder may write in place; a count of 0 is a
      // permanent block with any number of holders.
      if (COUNTED_REF(v->u.string) == 1) return;
      [[fallthrough]];
    case STRING_SHARED:
    case STRING_CONSTANT: {
      uint32_t len = (v->subtype & STRING_COUNTED) ? COUNTED_STRLEN(v->u.string)
                                                   : static_cast<uint32_t>(strlen(v->u.string));
      if (len == MSTR_SIZE_UNKNOWN) len = static_cast<uint32_t>(strlen(v->u.string));
      char *copy = new_string(len);
      memcpy(copy, v->u.string, len);
      copy[len] = '\0';
      free_string_svalue(v);
      v->subtype = STRING_MALLOC;
      v->u.string = copy;
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// References.

void kill_ref(ref_t *ref) {
  if (ref->sv.type == T_MAPPING && (ref->sv.u.map->count & MAP_LOCKED)) {
    bool shared = false;
    for (ref_t *r = global_ref_list; r; r = r->next) {
      if (r != ref && r->sv.type == T_MAPPING && r->sv.u.map == ref->sv.u.map) {
        shared = true;
        break;
      }
    }
    if (!shared) unlock_mapping(ref->sv.u.map);
  }
  // A live reference (still linked) releases what it holds, also while it
  // designates nothing (a foreach variable on a removed mapping key).
  if (ref->lvalue || ref->next != ref) {
    int_free_svalue(&ref->sv);
    ref->sv = const0;
  }
  // Unlink; a dead reference links to itself and is not on the list.
  if (ref->next != ref) {
    if (ref->prev) ref->prev->next = ref->next;
    else if (global_ref_list == ref) global_ref_list = ref->next;
    if (ref->next) ref->next->prev = ref->prev;
  }
  if (ref->ref == 0) {
    delete ref;
  } else {
    ref->lvalue = nullptr;
    ref->next = ref->prev = ref;
  }
}

void free_ref(ref_t *ref) {
  if (!ref->lvalue) kill_ref(ref);
}

// Ends the references made by frames at or above `frame`.
static void kill_refs_from(control_stack_t *frame) {
  for (ref_t *r = global_ref_list; r;) {
    ref_t *next = r->next;
    if (r->csp >= frame) kill_ref(r);
    r = next;
  }
}

// ---------------------------------------------------------------------------
// Frames.

[[gnu::noinline, gnu::cold]] void drop_frame_trace_id(control_stack_t *frame) {
  frame->trace_id.reset();
}

void push_control_stack(int framekind) { push_frame(framekind); }

namespace {
// Owns the deferred calls not yet run: whatever stops the run early, the
// rest are still released.
struct DeferListGuard {
  defer_list *rest;
  ~DeferListGuard() {
    while (rest) {
      defer_list *next = rest->next;
      int_free_svalue(&rest->func);
      int_free_svalue(&rest->tp);
      delete rest;
      rest = next;
    }
  }
};
}  // namespace

// Runs the deferred calls of the frame at csp, in list order.  An error
// inside one is reported by the callback and does not stop the others.  A
// frame unwound by the evaluation limit runs them under the evaluation's
// grace, all of them together; those left when it is spent are passed over,
// however many there are, and counted in the log.
static void run_deferred_calls() {
  DeferListGuard pending{csp->defers};
  csp->defers = nullptr;
  int passed_over = 0;
  while (pending.rest) {
    DeferListGuard entry{pending.rest};
    pending.rest = entry.rest->next;
    entry.rest->next = nullptr;
    eval_reentry_t reentry;
    if (!reentry.granted()) {
      passed_over++;
      continue;
    }
    save_command_giver(entry.rest->tp.type == T_OBJECT ? entry.rest->tp.u.ob : nullptr);
    function_to_call_t ftc = {};
    ftc.f.fp = entry.rest->func.u.fp;
    ftc.args = sp + 1;
    safe_call_efun_callback(&ftc, 0);
    restore_command_giver();
  }
  if (passed_over)
    debug_message("Deferred calls passed over, the evaluation's time being spent: %d\n",
                  passed_over);
}

// Records the end event of a traced call and empties its trace id.
[[gnu::noinline, gnu::cold]] static void end_traced_frame(control_stack_t *frame) {
  if (Tracer::enabled() && !frame->trace_id->empty())
    Tracer::end(*frame->trace_id, EventCategory::LPC_FUNCTION);
  frame->trace_id.reset();
}

// Puts back the caller's registers saved in frame, all but the program
// counter: the loop keeps that in a register of its own.
[[gnu::always_inline]] static inline void restore_caller_registers(const control_stack_t *frame) {
  current_object = frame->ob;
  current_prog = frame->prog;
  previous_ob = frame->prev_ob;
  caller_type = frame->caller_type;
  fp = frame->fp;
  function_index_offset = frame->function_index_offset;
  variable_index_offset = frame->variable_index_offset;
}

// The body of pop_control_stack, inlined into the return opcode.
[[gnu::always_inline]] static inline void pop_frame() {
  if (__builtin_expect(csp->defers != nullptr, 0)) run_deferred_calls();
  restore_caller_registers(csp);
  pc = csp->pc;
  if (__builtin_expect(csp->trace_id != nullptr, 0)) end_traced_frame(csp);
  csp--;
}

void pop_control_stack() { pop_frame(); }

void remove_fake_frame() {
  restore_caller_registers(csp);
  pc = csp->pc;
  csp--;
}

void setup_variables(int num_arg, int num_local, int num_declared) {
  lay_out_locals(num_arg, num_local, num_declared);
}

void setup_varargs_variables(int num_arg, int num_local, int num_declared) {
  if (num_declared == 0) {
    setup_variables(num_arg, num_local, num_declared);
    return;
  }
  if (num_arg < num_declared) {
    int missing = num_declared - num_arg - 1;
    check_stack(missing + 1 + num_local);
    for (int i = 0; i < missing; i++) *++sp = const0u;
    sp++;
    sp->type = T_ARRAY;
    sp->subtype = 0;
    sp->u.arr = &the_null_array;
  } else {
    int n = num_arg - num_declared + 1;
    array_t *arr = allocate_empty_array(n);
    memcpy(arr->item, sp - n + 1, sizeof(svalue_t) * n);
    sp -= n - 1;
    sp->type = T_ARRAY;
    sp->subtype = 0;
    sp->u.arr = arr;
    check_stack(num_local);
  }
  for (int i = 0; i < num_local; i++) *++sp = const0u;
  csp->num_local_variables = num_declared + num_local;
  fp = sp - (num_declared + num_local) + 1;
}

// The inherit row of prog whose function range holds findex.
static inline int find_inherit(const program_t *prog, int findex) {
  int low = 0, high = prog->num_inherited - 1;
  while (low < high) {
    int mid = (low + high + 1) / 2;
    if (findex < prog->inherit[mid].function_index_offset)
      high = mid - 1;
    else
      low = mid;
  }
  return low;
}

void resolve_function_slot(program_t *prog, int findex, program_t **def_prog, int *row, int *fio,
                           int *vio) {
  *fio = *vio = 0;
  uint16_t flags = prog->function_flags[findex];
  if (flags & FUNC_ALIAS) {
    findex = flags & 0x7fff;
    flags = prog->function_flags[findex];
  }
  while (flags & FUNC_INHERITED) {
    const inherit_t *inh = &prog->inherit[find_inherit(prog, findex)];
    findex -= inh->function_index_offset;
    *fio += inh->function_index_offset;
    *vio += inh->variable_index_offset;
    prog = inh->prog;
    flags = prog->function_flags[findex];
  }
  *def_prog = prog;
  *row = findex - prog->last_inherited;
}

void get_function_at_index(program_t *prog, int findex, program_t **def_prog, int *row) {
  int fio, vio;
  resolve_function_slot(prog, findex, def_prog, row, &fio, &vio);
}

const char *function_name(program_t *prog, int findex) {
  program_t *def;
  int row;
  get_function_at_index(prog, findex, &def, &row);
  return def->function_table[row].funcname;
}

// Flag word of the slot that defines `row` in its own program.
static inline uint16_t own_flags(const program_t *prog, int row) {
  return prog->function_flags[prog->last_inherited + row];
}

function_t *setup_new_frame(int findex) {
  function_index_offset = variable_index_offset = 0;
  uint16_t flags = current_prog->function_flags[findex];
  if (flags & FUNC_ALIAS) {
    findex = flags & 0x7fff;
    flags = current_prog->function_flags[findex];
  }
  while (flags & FUNC_INHERITED) {
    const inherit_t *inh = &current_prog->inherit[find_inherit(current_prog, findex)];
    findex -= inh->function_index_offset;
    function_index_offset += inh->function_index_offset;
    variable_index_offset += inh->variable_index_offset;
    current_prog = inh->prog;
    flags = current_prog->function_flags[findex];
  }
  int row = findex - current_prog->last_inherited;
  csp->fr.table_index = row;
  function_t *funp = &current_prog->function_table[row];
  if (flags & FUNC_ELLIPSIS)
    setup_varargs_variables(csp->num_local_variables, funp->num_local, funp->num_arg);
  else
    lay_out_locals(csp->num_local_variables, funp->num_local, funp->num_arg);
  if (__builtin_expect(Tracer::enabled(), 0)) {
    trace_call_begin(current_prog->program + funp->address);
  }
  return funp;
}

namespace {
// Puts back what computing default arguments changes, by error or not.
struct DefaultsGuard {
  svalue_t *saved_fp = fp;
  object_t *saved_ob = current_object;
  int saved_fio = function_index_offset;
  int saved_vio = variable_index_offset;
  ~DefaultsGuard() {
    fp = saved_fp;
    current_object = saved_ob;
    function_index_offset = saved_fio;
    variable_index_offset = saved_vio;
  }
};
// Releases one function-pointer reference when the holder's scope ends.
struct FunpGuard {
  funptr_t *funp;
  ~FunpGuard() { free_funp(funp); }
};
}  // namespace

// Whether a call of funcp with num_arg arguments has defaults to fill in;
// inline so that the usual call, which has none, makes no call for them.
static inline bool has_defaults_to_fill(const function_t *funcp, int funflags, int num_arg) {
  return !(funflags & FUNC_ELLIPSIS) && funcp->min_arg != funcp->num_arg &&
         num_arg <= funcp->num_arg;
}

int fill_default_args_as(object_t *ob, int fio, int vio, program_t *prog, function_t *funcp,
                         int funflags, int num_arg, bool from_apply) {
  if (!has_defaults_to_fill(funcp, funflags, num_arg)) return num_arg;
  if (num_arg < funcp->min_arg) {
    if (!from_apply && !(funflags & FUNC_VARARGS)) {
      error("Not enough arguments to function %s, expected at least %d args, actual %d args.\n",
            funcp->funcname, funcp->min_arg, num_arg);
    }
    check_stack(funcp->min_arg - num_arg);
    while (num_arg < funcp->min_arg) {
      *++sp = const0u;
      num_arg++;
    }
  }
  // The defaults are code of the called function: they run as its object,
  // with its program's offsets, whoever the caller is.
  DefaultsGuard guard;
  current_object = ob;
  function_index_offset = fio;
  variable_index_offset = vio;
  for (int i = num_arg; i < funcp->num_arg; i++) {
    int row = funcp->default_args_findex[i];
    function_t *def = &prog->function_table[row];
    if (def->funcname[0] != '#') {
      error("Driver Bug: Illegal default argument function name %s in %s\n", def->funcname,
            prog->filename);
    }
    svalue_t *before = sp;
    fp = sp + 1;
    push_control_stack(FRAME_FUNCTION);
    caller_type = ORIGIN_LOCAL;
    csp->num_local_variables = 0;
    csp->fr.table_index = row;
    current_prog = prog;
    eval_instruction(prog->program + def->address);
    if (sp != before + 1 || sp->type != T_FUNCTION) {
      error(from_apply ? "Driver Bug: Bad stack after default arguments call."
                       : "Driver Bug: Bad stack after default arguments call.\n");
    }
    FunpGuard held{sp->u.fp};
    sp--;
    svalue_t *ret = call_function_pointer(held.funp, 0);
    push_svalue(ret);
  }
  return funcp->num_arg;
}

int fill_default_args(program_t *prog, function_t *funcp, int funflags, int num_arg) {
  return fill_default_args_as(current_object, function_index_offset, variable_index_offset, prog,
                              funcp, funflags, num_arg, false);
}

// One walk from the slot to the program defining it serves both the default
// arguments and the frame (what setup_new_frame would walk again).  The usual
// slot is a function of the object's own program: nothing to walk.
resolved_call_t resolve_call(program_t *prog, int findex) {
  resolved_call_t call;
  call.def = prog;
  call.row = findex - prog->last_inherited;
  call.fio = call.vio = 0;
  uint16_t slot_flags = prog->function_flags[findex];
  if (slot_flags & (FUNC_ALIAS | FUNC_INHERITED))
    resolve_function_slot(prog, findex, &call.def, &call.row, &call.fio, &call.vio);
  call.funp = &call.def->function_table[call.row];
  call.flags = own_flags(call.def, call.row);
  int resolved = (slot_flags & FUNC_ALIAS) ? slot_flags & 0x7fff : findex;
  call.may_fill = !(prog->function_flags[resolved] & (FUNC_UNDEFINED | FUNC_PROTOTYPE)) &&
                  resolved < prog->last_inherited + prog->num_functions_defined &&
                  !(call.flags & FUNC_ELLIPSIS) && call.funp->min_arg != call.funp->num_arg;
  return call;
}

void call_resolved(object_t *ob, const resolved_call_t &call, int origin, int num_arg) {
  // Calls made while LPC runs, the usual ones, start no new evaluation.
  if (csp < control_stack) start_eval_if_top_level();
  ob->time_of_ref = g_current_gametick;
  function_t *funp = call.funp;
  if (call.may_fill && has_defaults_to_fill(funp, call.flags, num_arg)) {
    num_arg = fill_default_args_as(ob, call.fio, call.vio, call.def, funp, call.flags, num_arg,
                                   false);
  }
  push_frame(FRAME_FUNCTION | FRAME_OB_CHANGE);
  caller_type = origin;
  csp->num_local_variables = num_arg;
  previous_ob = current_object;
  current_object = ob;
  current_prog = call.def;
  function_index_offset = call.fio;
  variable_index_offset = call.vio;
  csp->fr.table_index = call.row;
  if (call.flags & FUNC_ELLIPSIS)
    setup_varargs_variables(num_arg, funp->num_local, funp->num_arg);
  else
    lay_out_locals(num_arg, funp->num_local, funp->num_arg);
  if (__builtin_expect(Tracer::enabled(), 0)) trace_call_begin(call.def->program + funp->address);
  eval_instruction(call.def->program + funp->address);
}

void call_direct(object_t *ob, int findex, int origin, int num_arg) {
  call_resolved(ob, resolve_call(ob->prog, findex), origin, num_arg);
}

void call___INIT(object_t *ob) {
  ob->flags &= ~O_RESET_STATE;
  program_t *prog = ob->prog;
  if (prog->num_functions_defined == 0) return;
  int row = prog->num_functions_defined - 1;
  const char *last = prog->function_table[row].funcname;
  if (last[0] != '#' || strcmp(last, "#global_init#") != 0) return;
  start_eval_if_top_level();
  push_control_stack(FRAME_FUNCTION | FRAME_OB_CHANGE);
  current_prog = prog;
  csp->fr.table_index = row;
  csp->num_local_variables = 0;
  caller_type = ORIGIN_DRIVER;
  previous_ob = current_object;
  current_object = ob;
  function_t *funp = setup_new_frame(prog->last_inherited + row);
  eval_instruction(current_prog->program + funp->address);
  // The initialiser returns a value that needs no release.
  sp--;
}

void reset_machine(int first) {
  csp = control_stack - 1;
  if (first) {
    sp = _stack + VALUE_STACK_GUARD - 1;
  } else {
    pop_n_elems(static_cast<int>(sp - (_stack + VALUE_STACK_GUARD - 1)));
  }
}

// ---------------------------------------------------------------------------
// Argument errors, type names and source locations.

static const char *const type_names[] = {"int",      "string", "array",  "object", "mapping",
                                         "function", "float",  "buffer", "class"};

const char *type_name(int type) {
  for (int i = 0; i < 9; i++) {
    if (type & (T_NUMBER << i)) return type_names[i];
  }
  switch (type) {
    case T_LVALUE_RANGE:
      return "*lvalue_range*";
    case T_LVALUE:
      return "*lvalue*";
    case T_LVALUE_BYTE:
      return "*lvalue_byte*";
    case T_INVALID:
      return "*invalid*";
    case T_REF:
      return "*ref*";
    case T_LVALUE_CODEPOINT:
      return "*lvalue_codepoint*";
    case T_ERROR_HANDLER:
      return "*error_handler*";
    default:
      return "*unknown*";
  }
}

// Appends the names of the type bits set in mask, joined by `sep`.
static void add_type_names(outbuffer_t *out, int mask, const char *sep) {
  bool first = true;
  for (int i = 0; i < 9; i++) {
    if (mask & (T_NUMBER << i)) {
      if (!first) outbuf_add(out, sep);
      outbuf_add(out, type_names[i]);
      first = false;
    }
  }
}

void bad_arg(int arg, int instr) {
  const char *name = (instr >= 0 && instr < MAX_INSTRS) ? instrs[instr].name : nullptr;
  if (name) {
    if (*name == '_') name++;
  } else {
    name = query_instr_name(instr);
  }
  error("Bad Argument %d to %s()\n", arg, name);
}

void bad_argument(svalue_t *val, int type, int arg, int instr) {
  // The text of the value may run the master and have a count refused.
  outbuffer_owner_t text;
  outbuffer_t &out = text.out;
  outbuf_addv(&out, "Bad argument %d to %s%s\nExpected: ", arg, query_instr_name(instr),
              instr >= EFUN_BASE ? "()" : "");
  add_type_names(&out, type, " or ");
  outbuf_add(&out, " Got: ");
  svalue_to_message(val, &out);
  outbuf_add(&out, ".\n");
  error_needs_free(text.release());
}

void bad_argument_multiple_types(svalue_t *val, const int *types, int arg, int instr) {
  // The text of the value may run the master and have a count refused.
  outbuffer_owner_t text;
  outbuffer_t &out = text.out;
  outbuf_addv(&out, "Bad argument %d to EFUN %s%s\nExpected: ", arg, query_instr_name(instr),
              instr >= EFUN_BASE ? "()" : "");
  for (int i = 0; i < 127 && types[i]; i++) {
    add_type_names(&out, types[i], " or ");
    outbuf_add(&out, ", ");
  }
  outbuf_add(&out, " Got: ");
  add_type_names(&out, val->type, " and ");
  outbuf_add(&out, "(");
  svalue_to_message(val, &out);
  outbuf_add(&out, ").\n");
  error_needs_free(text.release());
}

void get_explicit_line_number_info(char *p, program_t *prog, const char **ret_file,
                                   int *ret_line) {
  ScopedTracer tracer("int find_line(char*, const program_t*, const char**, int*)");
  *ret_line = 0;
  if (!prog) {
    *ret_file = "(no program)";
    return;
  }
  if (prog == &fake_prog) {
    *ret_file = "(fake)";
    return;
  }
  if (!prog->line_info || !prog->file_info) {
    *ret_file = "(no line numbers)";
    return;
  }
  long offset = p - prog->program;
  const uint8_t *rec = prog->line_info;
  // Records cover the code in order; more records than code bytes means the
  // table is corrupt, and the walk must not run off its end.
  long records_left = static_cast<long>(prog->program_size) + 1;
  while (offset > rec[0]) {
    offset -= rec[0];
    rec += 5;
    if (offset > prog->program_size || --records_left <= 0) {
      debug_message("Something is wrong when looking for line number, bail out.");
      *ret_file = prog->filename;
      return;
    }
  }
  uint32_t abs_line;
  memcpy(&abs_line, rec + 1, 4);

  // File segments: after a 4-byte head, pairs of (line count, file number).
  const uint16_t *seg = prog->file_info + 2;
  const uint16_t *first = seg;
  long remaining = abs_line;
  const uint16_t *seg_end = reinterpret_cast<const uint16_t *>(prog->line_info);
  while (remaining > seg[0] && seg + 4 <= seg_end) {
    remaining -= seg[0];
    seg += 2;
  }
  int file = seg[1];
  for (const uint16_t *s = first; s < seg; s += 2) {
    if (s[1] == file) remaining += s[0];
  }
  *ret_line = static_cast<int>(remaining);
  const char *name = (file >= 1 && file <= prog->num_strings) ? prog->strings[file - 1] : nullptr;
  *ret_file = name ? name : prog->filename;
}

const char *get_line_number(char *p, const program_t *progp) {
  static char buf[256];
  const char *file;
  int line;
  get_explicit_line_number_info(p, const_cast<program_t *>(progp), &file, &line);
  snprintf(buf, sizeof buf, "/%s:%d", file, line);
  return buf;
}

const char *check_shadow_functions(program_t *shadow, program_t *victim) {
  ScopedTracer tracer("const char* check_shadow_functions(program_t*, program_t*)");
  for (int i = 0; i < shadow->num_functions_defined; i++) {
    lookup_entry_s entry = apply_cache_lookup(shadow->function_table[i].funcname, victim);
    if (entry.progp && (victim->function_flags[entry.runtime_index] & DECL_NOMASK))
      return shadow->function_table[i].funcname;
  }
  for (int i = 0; i < shadow->num_inherited; i++) {
    const char *name = check_shadow_functions(shadow->inherit[i].prog, victim);
    if (name) return name;
  }
  return nullptr;
}

char *add_slash(const char *name) {
  // Every object's name goes through here when it is made: the first byte
  // rules out the one exception without a string comparison.
  if (name[0] == '<' && strcmp(name, "<function>") == 0) return string_copy(name);
  size_t len = strlen(name);
  char *s = new_string(static_cast<uint32_t>(len + 1));
  s[0] = '/';
  memcpy(s + 1, name, len + 1);
  return s;
}

// ---------------------------------------------------------------------------
// Per-instruction bookkeeping that is off by default.

// Recent-instruction ring, printed by call traces.
int previous_instruction[INSTRUCTION_RING_SIZE];
char *previous_pc[INSTRUCTION_RING_SIZE];
int stack_size[INSTRUCTION_RING_SIZE];
int instruction_ring_last = 0;

int vm_trace_flags = 0;

void refresh_vm_trace_flags() {
  vm_trace_flags = (debug_level & DBG_LPC) | (CONFIG_INT(CFG_TRACE_CODE) != 0 ? 1 : 0) |
                   (CONFIG_INT(CFG_TRACE_LPC_INSTRUCTIONS) != 0 ? 2 : 0);
}

// Source-line trace of the instruction at `at`: "LPC: file:line" and, with
// LPC_line, the line itself.
static void trace_source_line(char *at) {
  static std::string shown_file;
  static int shown_line = 0;
  const char *file;
  int line;
  get_explicit_line_number_info(at, current_prog, &file, &line);
  if (shown_file == file && shown_line == line) return;
  std::printf("LPC: %s:%i\n", file, line);
  shown_file = file;
  shown_line = line;
  if (!(debug_level & DBG_LPC_line)) return;
  // The file may have been replaced since the compile by one that reads on
  // for ever: the read stops at its size and at the evaluation limit.
  auto text = read_file_line(file, line, SIZE_MAX, check_eval_limit);
  if (!text) {
    shown_file.clear();
    return;
  }
  std::printf("%s\n", text->c_str());
}

static void record_instruction(int instruction) {
  if (instruction >= F_EFUN0 && instruction <= F_EFUNV) {
    uint16_t n;
    memcpy(&n, pc, 2);
    if (n < EFUN_BASE || n > LAST_EFUN) fatal("Error in icode.");
    instruction = n;
  }
  int i = instruction_ring_last;
  previous_instruction[i] = instruction;
  previous_pc[i] = pc - 1;
  stack_size[i] = static_cast<int>(sp - fp) - csp->num_local_variables;
  instruction_ring_last = (i + 1) % INSTRUCTION_RING_SIZE;
}

// The loop's slow head, run before the instruction just fetched (pc is past
// its opcode) while the deadline has passed or any tracing is on.
[[gnu::noinline]] static void instruction_bookkeeping(int instruction) {
  if (__builtin_expect(debug_level & DBG_LPC, 0)) trace_source_line(pc - 1);
  if (CONFIG_INT(CFG_TRACE_CODE) != 0) record_instruction(instruction);
  check_eval_limit();
  if (CONFIG_INT(CFG_TRACE_LPC_INSTRUCTIONS) != 0 && Tracer::enabled()) {
    const char *name = instruction < MAX_INSTRS && instrs[instruction].name
                           ? instrs[instruction].name
                           : "unknown";
    ScopedTracer scope(name);
  }
}

[[noreturn]] static void not_implemented(int instruction) {
  error("Instruction %s is not implemented yet.\n", operator_names[instruction]);
}

// ---------------------------------------------------------------------------
// The loop.
//
// eval_instruction keeps the program counter and the value-stack pointer in
// locals named like the globals they shadow, so that the common cases run on
// registers instead of loading and storing two globals per instruction.  The
// globals (::pc, ::sp) are brought up to date before anything that reads them
// runs -- every out-of-line call and every error -- and read back after it.
// The loop's small helpers take the registers as parameters of those names
// and are always inlined: one left out of line would take the registers'
// addresses and push them into memory for the whole loop.

#define SAVE_REGS() (::pc = pc, ::sp = sp)
#define LOAD_REGS() (pc = ::pc, sp = ::sp)
// Runs code that works on the global registers.  Operands are read before:
// the program counter is read back afterwards.
#define OUT_OF_LINE(...) \
  do {                   \
    SAVE_REGS();         \
    __VA_ARGS__;         \
    LOAD_REGS();         \
  } while (0)
// An error raised by the loop itself.
#define LOOP_ERROR(...)     \
  do {                      \
    SAVE_REGS();            \
    error(__VA_ARGS__);     \
  } while (0)

// A stack overflow seen by the loop: the globals first, so that the error
// releases every value pushed so far and reports the right line.
[[noreturn, gnu::noinline, gnu::cold]] static void loop_stack_overflow(char *at,
                                                                       svalue_t *top) {
  ::pc = at;
  ::sp = top;
  stack_overflow();
}

// Room for one more value on the loop's stack.
#define LOOP_STACK_INC                                                              \
  do {                                                                              \
    if (__builtin_expect(sp + 1 >= end_of_stack, 0)) loop_stack_overflow(pc, sp); \
    sp++;                                                                           \
  } while (0)

#define LOAD_U8() (static_cast<uint8_t>(*pc++))
[[gnu::always_inline]] static inline uint16_t load_u16(char *&pc) {
  uint16_t v;
  memcpy(&v, pc, 2);
  pc += 2;
  return v;
}
static inline uint16_t peek_u16(const char *pc) {
  uint16_t v;
  memcpy(&v, pc, 2);
  return v;
}

[[gnu::always_inline]] static inline void loop_push_number(char *pc, svalue_t *&sp, LPC_INT n) {
  LOOP_STACK_INC;
  sp->type = T_NUMBER;
  sp->subtype = 0;
  sp->u.number = n;
}

[[gnu::always_inline]] static inline void loop_push_shared_string(char *pc, svalue_t *&sp, const char *s) {
  LOOP_STACK_INC;
  sp->type = T_STRING;
  sp->subtype = STRING_SHARED;
  sp->u.string = ref_string(s);
}

// A value that holds no reference: releasing it is a no-op.  (Types are
// single bits and T_INVALID is 0, so one mask test decides.)
static inline bool is_plain(const svalue_t *v) { return !(v->type & ~(T_NUMBER | T_REAL)); }

// A number or real: copying it takes no reference.
static inline bool is_plain_value(const svalue_t *v) {
  return v->type == T_NUMBER || v->type == T_REAL;
}

// False exactly for the number 0 and the real 0.0.
static inline bool is_zero(const svalue_t *v) {
  return (v->type == T_NUMBER && v->u.number == 0) || (v->type == T_REAL && v->u.real == 0.0);
}

// Pops the top value and tells whether it was zero.
[[gnu::always_inline]] static inline bool pop_is_zero(svalue_t *&sp) {
  bool z = is_zero(sp);
  if (sp->type & ~(T_NUMBER | T_REAL)) int_free_svalue(sp);
  sp--;
  return z;
}

// Reads a variable into the new top slot `to`: a destructed object there
// becomes undefined.
[[gnu::always_inline]] static inline void copy_variable(svalue_t *to, svalue_t *var) {
  if (is_plain(var)) {
    *to = *var;
    return;
  }
  // Arrays, mappings and live objects, the usual counted variables, take
  // their one reference here: assign_svalue_no_free would test the kind
  // again.
  if ((var->type == T_ARRAY || var->type == T_MAPPING) && var->u.refed->ref < REF_COUNT_HIGH) {
    var->u.refed->ref++;
    *to = *var;
    return;
  }
  if (var->type == T_OBJECT) {
    object_t *ob = var->u.ob;
    if (ob->flags & O_DESTRUCTED) {
      assign_svalue(var, &const0u);
    } else if (ob->ref < REF_COUNT_HIGH) {
      ob->ref++;
      *to = *var;
      return;
    }
  }
  // A string's count is never refused (it turns permanent instead).
  if (var->type == T_STRING) {
    *to = *var;
    if (var->subtype & STRING_COUNTED) ref_counted_string(var->u.string);
    return;
  }
  // A count at its top is refused here: the error releases the stack up to
  // the new slot, which the refusal leaves undefined.  (The program counter
  // is not saved: kept at hand here it slows the whole loop, and the error
  // may name the line of an earlier instruction.)
  ::sp = to;
  assign_svalue_no_free(to, var);
}

// A statement assignment: what `to` held is released and the value moves in
// (the caller drops the stack slot it came from).
[[gnu::always_inline]] static inline void move_into(svalue_t *to, const svalue_t *v) {
  if (!is_plain(to)) int_free_svalue(to);
  *to = *v;
}

// The lvalue of element i (in range) of an array held by a variable; the
// array is recorded as the lvalue's owner, as push_indexed_lvalue does.
[[gnu::always_inline]] static inline svalue_t *held_element(array_t *arr, LPC_INT i) {
  lv_owner_type = T_ARRAY;
  lv_owner = reinterpret_cast<refed_t *>(arr);
  return &arr->item[i];
}

[[gnu::always_inline]] static inline void push_variable(char *pc, svalue_t *&sp, svalue_t *var) {
  LOOP_STACK_INC;
  copy_variable(sp, var);
}

// Integer comparison of the two top values, which are popped: -1, 0 or 1.
// The comparison operators on other types come with the operator module.
static int compare_slow(int instruction);
[[gnu::always_inline]] static inline int compare_ints(char *pc, svalue_t *&sp, int instruction) {
  if (sp[-1].type != T_NUMBER || sp->type != T_NUMBER) {
    int c;
    OUT_OF_LINE(c = compare_slow(instruction));
    return c;
  }
  LPC_INT a = sp[-1].u.number, b = sp->u.number;
  sp -= 2;
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Other operand types: the comparison operator decides, and the answer is
// turned into a -1/0/1 that the branch test reads the same way.  Runs on the
// global registers.
static int compare_slow(int instruction) {
  bool r;
  switch (instruction) {
    case F_BRANCH_EQ:
      f_eq();
      r = sp->u.number;
      sp--;
      return r ? 0 : 1;
    case F_BRANCH_NE:
      f_ne();
      r = sp->u.number;
      sp--;
      return r ? 1 : 0;
    case F_BRANCH_LE:
      f_le();
      r = sp->u.number;
      sp--;
      return r ? 0 : 1;
    case F_BRANCH_GE:
      f_ge();
      r = sp->u.number;
      sp--;
      return r ? 0 : -1;
    default:
      f_lt();
      r = sp->u.number;
      sp--;
      return r ? -1 : 0;
  }
}

// The branch that follows a number comparison, taken or not on its result r
// while pc is at it; false (pc unchanged) when no conditional branch follows.
[[gnu::always_inline]] static inline bool branch_on_result(char *&pc, bool r) {
  switch (static_cast<uint8_t>(*pc)) {
    case F_BRANCH_WHEN_ZERO:
      pc++;
      pc += r ? 2 : peek_u16(pc);
      return true;
    case F_BRANCH_WHEN_NON_ZERO:
      pc++;
      pc += r ? peek_u16(pc) : 2;
      return true;
    case F_BBRANCH_WHEN_ZERO:
      pc++;
      if (r) pc += 2;
      else pc -= peek_u16(pc);
      return true;
    case F_BBRANCH_WHEN_NON_ZERO:
      pc++;
      if (r) pc -= peek_u16(pc);
      else pc += 2;
      return true;
    default:
      return false;
  }
}

// Pushes the result of a number comparison, or, when a conditional branch
// follows and the loop has no per-instruction bookkeeping to do, runs that
// branch at once and pushes nothing.  sp has room for one more value.
[[gnu::always_inline]] static inline void push_comparison_result(char *&pc, svalue_t *&sp, bool r) {
  if (__builtin_expect((outoftime | vm_trace_flags) == 0, 1) && branch_on_result(pc, r)) return;
  sp++;
  sp->type = T_NUMBER;
  sp->subtype = 0;
  sp->u.number = r;
}

// Leaves the result of an integer comparison of the two top values, which
// are popped.
[[gnu::always_inline]] static inline void int_comparison_result(char *&pc, svalue_t *&sp, bool r) {
  sp -= 2;
  push_comparison_result(pc, sp, r);
}

// Takes or skips the offset of a comparing branch `op` (pc at the offset).
[[gnu::always_inline]] static inline void comparing_branch(char *&pc, int op, bool take) {
  if (!take)
    pc += 2;
  else if (op == F_BBRANCH_LT)
    pc -= peek_u16(pc);
  else
    pc += peek_u16(pc);
}

// The number local a and the number b that a packed push is about to push
// (a first), with pc at the
// instruction after the push: when that instruction is a comparison, a
// comparing branch, + or -, it runs here on the two at once (and a
// conditional branch after a comparison with it), so neither is pushed.
// False, with nothing done, for any other instruction.  Only while the loop
// has no per-instruction bookkeeping to do, and with room for one value.
// `a` is the left operand: - keeps its subtype, as the operator does.
[[gnu::always_inline]] static inline bool number_pair_operation(char *&pc, svalue_t *&sp,
                                                                const svalue_t *a, LPC_INT b) {
  const LPC_INT x = a->u.number;
  bool r;
  switch (static_cast<uint8_t>(*pc)) {
    case F_LT: r = x < b; break;
    case F_LE: r = x <= b; break;
    case F_GT: r = x > b; break;
    case F_GE: r = x >= b; break;
    case F_EQ: r = x == b; break;
    case F_NE: r = x != b; break;
    case F_ADD:
    case F_SUBTRACT: {
      uint64_t l = static_cast<uint64_t>(x), m = static_cast<uint64_t>(b);
      bool add = static_cast<uint8_t>(*pc) == F_ADD;
      sp++;
      sp->type = T_NUMBER;
      sp->subtype = add ? 0 : a->subtype;
      sp->u.number = static_cast<LPC_INT>(add ? l + m : l - m);
      pc++;
      return true;
    }
    // Each comparing branch decides in its own case: with the opcode a
    // constant, comparing_branch folds to the one offset it uses.
    case F_BRANCH_EQ: comparing_branch(++pc, F_BRANCH_EQ, x == b); return true;
    case F_BRANCH_NE: comparing_branch(++pc, F_BRANCH_NE, x != b); return true;
    case F_BRANCH_LE: comparing_branch(++pc, F_BRANCH_LE, x <= b); return true;
    case F_BRANCH_GE: comparing_branch(++pc, F_BRANCH_GE, x >= b); return true;
    case F_BBRANCH_LT: comparing_branch(++pc, F_BBRANCH_LT, x < b); return true;
    default:
      return false;
  }
  pc++;
  if (!branch_on_result(pc, r)) {
    sp++;
    sp->type = T_NUMBER;
    sp->subtype = 0;
    sp->u.number = r;
  }
  return true;
}

// A statement `b[k] = v` with pc at its F_LOCAL_LVALUE: with an array local
// b, a number k in its range and a value v that holds no reference, v is
// stored at once, as the element lvalue and the assignment would (the array
// recorded as the lvalue's owner), and pc moves past the assignment.  False,
// with nothing done, for anything else (bad indexes included).
[[gnu::always_inline]] static inline bool store_plain_element(char *&pc, const svalue_t *v,
                                                              const svalue_t *k) {
  if (static_cast<uint8_t>(pc[0]) != F_LOCAL_LVALUE ||
      static_cast<uint8_t>(pc[2]) != F_INDEX_LVALUE ||
      static_cast<uint8_t>(pc[3]) != F_VOID_ASSIGN)
    return false;
  const svalue_t *b = fp + static_cast<uint8_t>(pc[1]);
  if (b->type != T_ARRAY || k->type != T_NUMBER ||
      static_cast<uint64_t>(k->u.number) >= static_cast<uint64_t>(b->u.arr->size))
    return false;
  // v may be an element of the same array: copied before the slot is freed.
  const svalue_t value = *v;
  move_into(held_element(b->u.arr, k->u.number), &value);
  pc += 4;
  return true;
}

// The element e (a number or real) that y[x] is about to push, with pc past
// the index: a number e compared with, added to or subtracted from a number
// local right after runs at once (see number_pair_operation), `b[k] = y[x]`
// with a number local k stores at once (see store_plain_element) and
// `t = y[x]` moves e into local t.  False, with nothing done, for anything
// else.  Only while the loop has no per-instruction bookkeeping to do, and
// with room for one value.
[[gnu::always_inline]] static inline bool element_operation(char *&pc, svalue_t *&sp,
                                                            const svalue_t *e) {
  switch (static_cast<uint8_t>(pc[0])) {
    case F_LOCAL: {
      int k = static_cast<uint8_t>(pc[1]);
      if (k >= csp->num_local_variables || fp[k].type != T_NUMBER) return false;
      pc += 2;
      if (e->type == T_NUMBER && number_pair_operation(pc, sp, e, fp[k].u.number)) return true;
      if (store_plain_element(pc, e, fp + k)) return true;
      pc -= 2;
      return false;
    }
    case F_VOID_ASSIGN_LOCAL: {
      // The local may hold the array itself: e is copied before it is freed.
      const svalue_t value = *e;
      move_into(fp + static_cast<uint8_t>(pc[1]), &value);
      pc += 2;
      return true;
    }
    default:
      return false;
  }
}

// Runs a statement ++ (`op` F_INC), -- (F_DEC) or += of a number (F_VOID_ADD_EQ
// with the number on the stack below the slot just reserved) on a number
// local; false for any other instruction or operand.
[[gnu::always_inline]] static inline bool update_number_local(svalue_t *&sp, svalue_t *local, int op) {
  uint64_t n = static_cast<uint64_t>(local->u.number);
  switch (op) {
    case F_INC:
      n++;
      break;
    case F_DEC:
      n--;
      break;
    case F_VOID_ADD_EQ:
      if (sp[-1].type != T_NUMBER) return false;
      n += static_cast<uint64_t>(sp[-1].u.number);
      sp--;
      break;
    default:
      return false;
  }
  local->subtype = 0;
  local->u.number = static_cast<LPC_INT>(n);
  return true;
}

// A frame that a return leaves by releasing its values and restoring the
// caller's registers alone: a function or function-pointer frame with no flag
// but those below, no deferred calls and no trace id, while no reference value
// is alive anywhere.  A flag not listed here sends the return the general way.
// kExtraBits: flags the frame must also carry (none for the plain return).
template <uint16_t kExtraBits = 0>
[[gnu::always_inline]] static inline bool returns_plainly(const control_stack_t *frame) {
  constexpr uint16_t kPlainFrameBits =
      FRAME_FUNP | FRAME_OB_CHANGE | FRAME_EXTERNAL | FRAME_RETURNED_FROM_CATCH;
  static_assert(FRAME_FUNCTION == 0, "a function frame has no kind bit");
  return (frame->framekind & ~kPlainFrameBits) == kExtraBits && frame->defers == nullptr &&
         frame->trace_id == nullptr && global_ref_list == nullptr;
}

// Releases a returning frame's arguments, locals and leftovers, from top
// down to first, topmost first; returns the slot below first.  The global
// registers are brought up to date only around a release that may run other
// code.
[[gnu::always_inline]] static inline svalue_t *release_frame_values(char *pc, svalue_t *top,
                                                                    svalue_t *first) {
  for (; top >= first; top--) {
    if (!is_plain(top)) {
      ::pc = pc;
      ::sp = top;
      int_free_svalue(top);
    }
  }
  return top;
}

// Runs on the global registers.
static inline void call_efun(int n) {
  if (__builtin_expect(Tracer::enabled(), 0)) {
    call_efun_traced(n);
    return;
  }
  efun_table[n - EFUN_BASE]();
}

// The instructions most programs spend their time in are also reached by a
// threaded dispatch: each of them ends by fetching the next instruction and
// jumping to it itself (NEXT), which spares the jump back to the loop head
// and lets the branch predictor learn which instruction follows which.  The
// others are dispatched by the switch.  A computed jump runs no destructors:
// a threaded case holds no object with one where it ends in NEXT.
#define THREADED_OPCODES(X)                                                                  \
  X(F_POP_VALUE) X(F_CONST0) X(F_CONST1) X(F_BYTE) X(F_NBYTE) X(F_SHORT_INT) X(F_NUMBER)      \
  X(F_STRING) X(F_SHORT_STRING) X(F_PUSH) X(F_LOCAL) X(F_TRANSFER_LOCAL) X(F_GLOBAL)          \
  X(F_LOCAL_LVALUE) X(F_GLOBAL_LVALUE) X(F_ASSIGN) X(F_VOID_ASSIGN) X(F_VOID_ASSIGN_LOCAL)   \
  X(F_ADD) X(F_SUBTRACT) X(F_MULTIPLY) X(F_AND) X(F_ADD_EQ) X(F_VOID_ADD_EQ) X(F_INC)        \
  X(F_DEC) X(F_INDEX) X(F_INDEX_LVALUE) X(F_LT) X(F_EQ) X(F_NE) X(F_LE) X(F_GE) X(F_GT)      \
  X(F_BRANCH) X(F_BBRANCH) X(F_BRANCH_WHEN_ZERO) X(F_BRANCH_WHEN_NON_ZERO)                   \
  X(F_BBRANCH_WHEN_ZERO) X(F_BBRANCH_WHEN_NON_ZERO) X(F_BRANCH_EQ) X(F_BRANCH_NE)            \
  X(F_BRANCH_LE) X(F_BRANCH_GE) X(F_BBRANCH_LT) X(F_LOR) X(F_LAND) X(F_LOOP_INCR)            \
  X(F_LOOP_COND_LOCAL) X(F_LOOP_COND_NUMBER) X(F_WHILE_DEC) X(F_RETURN) X(F_RETURN_ZERO)     \
  X(F_CALL_FUNCTION_BY_ADDRESS) X(F_CALL_INHERITED) X(F_EFUN0) X(F_EFUN1) X(F_EFUN2)         \
  X(F_EFUN3) X(F_EFUNV) X(F_SIMUL_EFUN) X(F_FOREACH) X(F_NEXT_FOREACH)

// The case of a threaded instruction carries the label its table entry
// points at.
#define THREADED(op) \
  case op:           \
  threaded_##op:

// The end of a threaded instruction.
#define NEXT                                                                        \
  do {                                                                              \
    instruction = static_cast<uint8_t>(*pc++);                                      \
    if (__builtin_expect((outoftime | vm_trace_flags) != 0, 0)) goto bookkeeping; \
    goto *dispatch[instruction];                                                    \
  } while (0)

namespace {
// Counts the runs of the loop in progress, nested ones included.  The
// outermost run refreshes the trace flags, so that settings changed between
// runs are seen; nested runs (call_other, applies made by efuns) keep them.
int eval_depth = 0;
struct EvalDepthGuard {
  EvalDepthGuard() {
    if (eval_depth++ == 0) refresh_vm_trace_flags();
  }
  ~EvalDepthGuard() { eval_depth--; }
};
}  // namespace

void eval_instruction(char *p) {
  ScopedTracer eval_scope("void eval_instruction(char*)");
  ::pc = p;
  // Frames entered from native code without setup_new_frame get their
  // trace id here.
  if (__builtin_expect(Tracer::enabled(), 0) && !csp->trace_id) trace_call_begin(p);
  csp->framekind |= FRAME_EXTERNAL;
  // The frame this run returns to native code from: once it is gone (popped
  // by a return, possibly from inside catch bodies) this run ends.
  control_stack_t *const base = csp;

  EvalDepthGuard depth;

  // Where each opcode goes: its threaded case or the switch.
  static void *dispatch[256];
  if (__builtin_expect(dispatch[0] == nullptr, 0)) {
    for (void *&target : dispatch) target = &&by_switch;
#define THREADED_ENTRY(op) dispatch[op] = &&threaded_##op;
    THREADED_OPCODES(THREADED_ENTRY)
#undef THREADED_ENTRY
  }

  // The loop's registers (see "The loop" above).
  char *pc = p;
  svalue_t *sp = ::sp;
  int instruction;

  for (;;) {
    instruction = static_cast<uint8_t>(*pc++);
    // One test covers the deadline and every kind of per-instruction tracing.
    if (__builtin_expect((outoftime | vm_trace_flags) != 0, 0)) {
    bookkeeping:
      OUT_OF_LINE(instruction_bookkeeping(instruction));
    }
    goto *dispatch[instruction];

  by_switch:
    switch (instruction) {
      THREADED(F_POP_VALUE)
        if (!is_plain(sp)) int_free_svalue(sp);
        sp--;
        NEXT;
      THREADED(F_CONST0)
        LOOP_STACK_INC;
        *sp = const0;
        NEXT;
      THREADED(F_CONST1)
        LOOP_STACK_INC;
        *sp = const1;
        NEXT;
      THREADED(F_BYTE) {
        int v = LOAD_U8();
        loop_push_number(pc, sp, v);
        NEXT;
      }
      THREADED(F_NBYTE) {
        int v = LOAD_U8();
        loop_push_number(pc, sp, -static_cast<LPC_INT>(v));
        NEXT;
      }
      THREADED(F_SHORT_INT) {
        int16_t v;
        memcpy(&v, pc, 2);
        pc += 2;
        loop_push_number(pc, sp, v);
        NEXT;
      }
      THREADED(F_NUMBER) {
        int64_t v;
        memcpy(&v, pc, 8);
        pc += 8;
        loop_push_number(pc, sp, v);
        NEXT;
      }
      case F_REAL: {
        double v;
        memcpy(&v, pc, 8);
        pc += 8;
        LOOP_STACK_INC;
        sp->type = T_REAL;
        sp->subtype = 0;
        sp->u.real = v;
        break;
      }
      THREADED(F_STRING)
      THREADED(F_SHORT_STRING) {
        int i = instruction == F_STRING ? load_u16(pc) : LOAD_U8();
        if (i >= current_prog->num_strings)
          LOOP_ERROR("Invalid Program: string %d out of range in F_STRING!", i);
        loop_push_shared_string(pc, sp, current_prog->strings[i]);
        NEXT;
      }
      THREADED(F_PUSH)
      packed_push : {
        int n = LOAD_U8();
        // A program whose operands were all checked when it was compiled
        // needs no test here; any other keeps the tests and their errors.
        // (The flag is read where it is tested: kept in a local, it takes a
        // register or a stack slot across the whole instruction.)
        // A local and then a local or a small number: the most common
        // operands of a binary operator.  The instruction after them decides
        // what is done with the two.
        if (n == 2 && __builtin_expect(sp + 2 < end_of_stack, 1)) {
          uint16_t w = peek_u16(pc);
          int i0 = w & 0x3f, i1 = (w >> 8) & 0x3f;
          if ((w & 0xC0C0) == 0xC0C0 &&
              (current_prog->pushes_checked ||
               (i0 < csp->num_local_variables && i1 < csp->num_local_variables))) {
            svalue_t *x = fp + i0, *y = fp + i1;
            pc += 2;
            // The shortcuts run only while the loop has no per-instruction
            // bookkeeping to do: one read of the flags serves them all.
            if (__builtin_expect((outoftime | vm_trace_flags) == 0, 1)) {
              if (x->type == T_NUMBER && y->type == T_NUMBER &&
                  number_pair_operation(pc, sp, x, y->u.number))
                NEXT;
              // y[x] right after, with an array y, a number x in its range
              // and an element that holds no reference: the element is taken
              // at once by what follows or pushed, the array never referenced.
              if (static_cast<uint8_t>(*pc) == F_INDEX && y->type == T_ARRAY &&
                  x->type == T_NUMBER &&
                  static_cast<uint64_t>(x->u.number) < static_cast<uint64_t>(y->u.arr->size) &&
                  is_plain_value(&y->u.arr->item[x->u.number])) {
                const svalue_t *e = &y->u.arr->item[x->u.number];
                pc++;
                if (element_operation(pc, sp, e)) NEXT;
                *++sp = *e;
                NEXT;
              }
              // `b[k] = x` with x and k the two.
              if (static_cast<uint8_t>(*pc) == F_LOCAL_LVALUE && is_plain_value(x) &&
                  store_plain_element(pc, x, y))
                NEXT;
            }
            copy_variable(sp + 1, x);
            copy_variable(sp + 2, y);
            sp += 2;
            NEXT;
          }
          if ((w & 0xC0C0) == 0x40C0 &&
              (current_prog->pushes_checked || i0 < csp->num_local_variables)) {
            svalue_t *x = fp + i0;
            pc += 2;
            if (x->type == T_NUMBER && __builtin_expect((outoftime | vm_trace_flags) == 0, 1) &&
                number_pair_operation(pc, sp, x, i1))
              NEXT;
            copy_variable(sp + 1, x);
            sp += 2;
            sp->type = T_NUMBER;
            sp->subtype = 0;
            sp->u.number = i1;
            NEXT;
          }
        }
        // Room for all of them at once.
        if (__builtin_expect(sp + n >= end_of_stack, 0)) loop_stack_overflow(pc, sp);
        for (char *const end = pc + n; pc < end;) {
          int b = LOAD_U8();
          int i = b & 0x3f;
          // Locals are the usual operands: test for them first.
          if (b >= 0xC0) {
            if (!current_prog->pushes_checked && i >= csp->num_local_variables)
              LOOP_ERROR("Invalid Program: op PUSH Tried to push non-existent local\n");
            copy_variable(++sp, fp + i);
            continue;
          }
          sp++;
          switch (b >> 6) {
            case 0:
              if (!current_prog->pushes_checked && i >= current_prog->num_strings) {
                sp--;
                LOOP_ERROR("Invalid Program: string %d out of range in F_STRING!", i);
              }
              sp->type = T_STRING;
              sp->subtype = STRING_SHARED;
              sp->u.string = ref_string(current_prog->strings[i]);
              break;
            case 1:
              sp->type = T_NUMBER;
              sp->subtype = 0;
              sp->u.number = i;
              break;
            default:  // 2: a global variable
              copy_variable(sp, &current_object->variables[variable_index_offset + i]);
              break;
          }
        }
        NEXT;
      }
      case F_AGGREGATE: {
        int n = static_cast<uint16_t>(load_u16(pc) + num_varargs);
        num_varargs = 0;
        SAVE_REGS();
        array_t *v = allocate_empty_array(n);
        if (n) memcpy(v->item, sp - n + 1, sizeof(svalue_t) * n);
        sp -= n;
        LOOP_STACK_INC;
        sp->type = T_ARRAY;
        sp->subtype = 0;
        sp->u.arr = v;
        break;
      }
      case F_AGGREGATE_ASSOC: {
        int n = static_cast<uint16_t>(load_u16(pc) + num_varargs);
        num_varargs = 0;
        SAVE_REGS();
        mapping_t *m = allocate_mapping(n / 2);
        struct MapGuard {
          mapping_t *m;
          ~MapGuard() {
            if (m) free_mapping(m);
          }
        } guard{m};
        // Pairs move in one at a time; a moved slot is left holding 0 so an
        // error half-way releases every value exactly once.
        for (svalue_t *k = sp - n + 1; k < sp; k += 2) {
          svalue_t *slot = find_for_insert(m, k, 1);
          *slot = k[1];
          k[1] = const0;
          int_free_svalue(k);
          *k = const0;
        }
        sp -= n;
        guard.m = nullptr;
        LOOP_STACK_INC;
        sp->type = T_MAPPING;
        sp->subtype = 0;
        sp->u.map = m;
        break;
      }
      THREADED(F_LOCAL)
      THREADED(F_TRANSFER_LOCAL) {
        int i = LOAD_U8();
        if (i >= csp->num_local_variables) {
          LOOP_ERROR(instruction == F_LOCAL
                         ? "Invalid Program: op F_LOCAL Tried to push non-existent local."
                         : "Invalid Program: op F_TRANSFER_LOCAL Tried to push non-existent local.");
        }
        svalue_t *v = fp + i;
        // A number local added to a number local by a statement +=, while
        // nothing is traced: the sum is made at once, nothing pushed.
        if (static_cast<uint8_t>(pc[0]) == F_LOCAL_LVALUE &&
            static_cast<uint8_t>(pc[2]) == F_VOID_ADD_EQ && v->type == T_NUMBER &&
            fp[static_cast<uint8_t>(pc[1])].type == T_NUMBER && sp + 2 < end_of_stack &&
            __builtin_expect((outoftime | vm_trace_flags) == 0, 1)) {
          svalue_t *t = fp + static_cast<uint8_t>(pc[1]);
          t->subtype = 0;
          t->u.number = static_cast<LPC_INT>(static_cast<uint64_t>(t->u.number) +
                                             static_cast<uint64_t>(v->u.number));
          pc += 3;
          NEXT;
        }
        push_variable(pc, sp, v);
        NEXT;
      }
      THREADED(F_GLOBAL) {
        int i = load_u16(pc);
        push_variable(pc, sp, &current_object->variables[variable_index_offset + i]);
        NEXT;
      }
      THREADED(F_LOCAL_LVALUE) {
        LOOP_STACK_INC;
        svalue_t *local = fp + static_cast<uint8_t>(*pc);
        // A number local under a statement ++, -- or += of a number: the
        // next instruction runs here on the local itself while nothing is
        // traced, without the lvalue on the stack.
        if (local->type == T_NUMBER && __builtin_expect((outoftime | vm_trace_flags) == 0, 1) &&
            update_number_local(sp, local, static_cast<uint8_t>(pc[1]))) {
          sp--;
          pc += 2;
          NEXT;
        }
        // An array local under a statement a[i] = v with a number i in its
        // range: stored at once while nothing is traced, as the element
        // lvalue instruction would.
        if (local->type == T_ARRAY && static_cast<uint8_t>(pc[1]) == F_INDEX_LVALUE &&
            static_cast<uint8_t>(pc[2]) == F_VOID_ASSIGN && sp[-1].type == T_NUMBER &&
            sp[-2].type != T_INVALID && __builtin_expect((outoftime | vm_trace_flags) == 0, 1)) {
          array_t *arr = local->u.arr;
          LPC_INT i = sp[-1].u.number;
          if (i >= 0 && i < arr->size) {
            move_into(held_element(arr, i), &sp[-2]);
            sp -= 3;
            pc += 3;
            NEXT;
          }
        }
        sp->type = T_LVALUE;
        sp->subtype = 0;
        sp->u.lvalue = local;
        pc++;
        NEXT;
      }
      THREADED(F_GLOBAL_LVALUE) {
        int i = load_u16(pc);
        LOOP_STACK_INC;
        sp->type = T_LVALUE;
        sp->subtype = 0;
        sp->u.lvalue = &current_object->variables[variable_index_offset + i];
        NEXT;
      }
      THREADED(F_ASSIGN) {
        svalue_t *target = sp->u.lvalue;
        if (target->type & (T_LVALUE_BYTE | T_LVALUE_RANGE | T_LVALUE_CODEPOINT)) {
          OUT_OF_LINE(f_assign());
          NEXT;
        }
        sp--;
        // The copy may have its count refused: the error releases the stack
        // from here (the program counter is not saved, as in copy_variable).
        ::sp = sp;
        assign_svalue(target, sp);
        NEXT;
      }
      THREADED(F_VOID_ASSIGN) {
        svalue_t *target = sp->u.lvalue;
        if (sp[-1].type == T_INVALID) {
          sp -= 2;
          NEXT;
        }
        if (target->type & (T_LVALUE_BYTE | T_LVALUE_RANGE | T_LVALUE_CODEPOINT)) {
          OUT_OF_LINE(f_void_assign());
          NEXT;
        }
        move_into(target, &sp[-1]);
        sp -= 2;
        NEXT;
      }
      THREADED(F_VOID_ASSIGN_LOCAL) {
        svalue_t *target = fp + LOAD_U8();
        if (sp->type != T_INVALID) move_into(target, sp);
        sp--;
        NEXT;
      }
      THREADED(F_ADD)
        if (sp[-1].type == T_NUMBER && sp->type == T_NUMBER) {
          sp[-1].u.number = static_cast<LPC_INT>(static_cast<uint64_t>(sp[-1].u.number) +
                                                 static_cast<uint64_t>(sp->u.number));
          sp[-1].subtype = 0;
          sp--;
          NEXT;
        }
        OUT_OF_LINE(f_add());
        NEXT;
      THREADED(F_SUBTRACT)
        if (sp[-1].type == T_NUMBER && sp->type == T_NUMBER) {
          sp[-1].u.number = static_cast<LPC_INT>(static_cast<uint64_t>(sp[-1].u.number) -
                                                 static_cast<uint64_t>(sp->u.number));
          sp--;
          NEXT;
        }
        OUT_OF_LINE(f_subtract());
        NEXT;
      THREADED(F_MULTIPLY)
        if (sp[-1].type == T_NUMBER && sp->type == T_NUMBER) {
          sp[-1].u.number = static_cast<LPC_INT>(static_cast<uint64_t>(sp[-1].u.number) *
                                                 static_cast<uint64_t>(sp->u.number));
          sp[-1].subtype = 0;
          sp--;
          NEXT;
        }
        OUT_OF_LINE(f_multiply());
        NEXT;
      case F_DIVIDE:
        OUT_OF_LINE(f_divide());
        break;
      case F_MOD:
        OUT_OF_LINE(f_mod());
        break;
      THREADED(F_AND)
        if (sp[-1].type == T_NUMBER && sp->type == T_NUMBER) {
          sp[-1].u.number &= sp->u.number;
          sp[-1].subtype = 0;
          sp--;
          NEXT;
        }
        OUT_OF_LINE(f_and());
        NEXT;
      case F_OR:
        OUT_OF_LINE(f_or());
        break;
      case F_XOR:
        OUT_OF_LINE(f_xor());
        break;
      case F_LSH:
        OUT_OF_LINE(f_lsh());
        break;
      case F_RSH:
        OUT_OF_LINE(f_rsh());
        break;
      case F_NOT:
        OUT_OF_LINE(f_not());
        break;
      case F_NEGATE:
        OUT_OF_LINE(f_negate());
        break;
      case F_COMPL:
        OUT_OF_LINE(f_compl());
        break;
      THREADED(F_ADD_EQ)
      THREADED(F_VOID_ADD_EQ)
        // A number added to a number variable: no operator call.
        if (sp->type == T_LVALUE && sp->u.lvalue->type == T_NUMBER && sp[-1].type == T_NUMBER) {
          svalue_t *t = sp->u.lvalue;
          t->subtype = 0;
          t->u.number = static_cast<LPC_INT>(static_cast<uint64_t>(t->u.number) +
                                             static_cast<uint64_t>(sp[-1].u.number));
          if (instruction == F_VOID_ADD_EQ) {
            sp -= 2;
          } else {
            sp--;
            *sp = *t;
          }
          NEXT;
        }
        OUT_OF_LINE(f_add_eq(instruction));
        NEXT;
      case F_SUB_EQ:
        OUT_OF_LINE(f_sub_eq());
        break;
      case F_MULT_EQ:
        OUT_OF_LINE(f_mult_eq());
        break;
      case F_DIV_EQ:
        OUT_OF_LINE(f_div_eq());
        break;
      case F_MOD_EQ:
        OUT_OF_LINE(f_mod_eq());
        break;
      case F_AND_EQ:
        OUT_OF_LINE(f_and_eq());
        break;
      case F_OR_EQ:
        OUT_OF_LINE(f_or_eq());
        break;
      case F_XOR_EQ:
        OUT_OF_LINE(f_xor_eq());
        break;
      case F_LSH_EQ:
        OUT_OF_LINE(f_lsh_eq());
        break;
      case F_RSH_EQ:
        OUT_OF_LINE(f_rsh_eq());
        break;
      THREADED(F_INC)
      THREADED(F_DEC)
        // Statement ++/-- of a number variable: no operator call.
        if (sp->type == T_LVALUE && sp->u.lvalue->type == T_NUMBER) {
          svalue_t *t = sp->u.lvalue;
          t->subtype = 0;
          t->u.number = static_cast<LPC_INT>(static_cast<uint64_t>(t->u.number) +
                                             (instruction == F_INC ? 1 : UINT64_MAX));
          sp--;
          NEXT;
        }
        OUT_OF_LINE(f_inc_dec(instruction));
        NEXT;
      case F_PRE_INC:
      case F_POST_INC:
      case F_PRE_DEC:
      case F_POST_DEC:
        OUT_OF_LINE(f_inc_dec(instruction));
        break;
      THREADED(F_INDEX)
        // An array element that holds no reference, at a valid index: the
        // element is copied and the array released without an operator call.
        if (sp->type == T_ARRAY && sp[-1].type == T_NUMBER) {
          array_t *arr = sp->u.arr;
          LPC_INT i = sp[-1].u.number;
          if (i >= 0 && i < arr->size && arr->ref > 1 && is_plain_value(&arr->item[i])) {
            arr->ref--;
            sp--;
            *sp = arr->item[i];
            NEXT;
          }
        }
        OUT_OF_LINE(f_index());
        NEXT;
      case F_RINDEX:
        OUT_OF_LINE(f_rindex());
        break;
      THREADED(F_INDEX_LVALUE)
        // An element of an array held by a variable, at a valid number
        // index: the lvalue is made here, and a statement assignment right
        // after it stores at once while nothing is traced. Anything else
        // (errors included) goes through push_indexed_lvalue.
        if (sp->type == T_LVALUE && sp->u.lvalue->type == T_ARRAY && sp[-1].type == T_NUMBER) {
          array_t *arr = sp->u.lvalue->u.arr;
          LPC_INT i = sp[-1].u.number;
          if (i >= 0 && i < arr->size) {
            svalue_t *elem = held_element(arr, i);
            if (static_cast<uint8_t>(*pc) == F_VOID_ASSIGN && sp[-2].type != T_INVALID &&
                __builtin_expect((outoftime | vm_trace_flags) == 0, 1)) {
              pc++;
              move_into(elem, &sp[-2]);
              sp -= 3;
              NEXT;
            }
            sp--;
            sp->type = T_LVALUE;
            sp->subtype = 0;
            sp->u.lvalue = elem;
            NEXT;
          }
        }
        OUT_OF_LINE(push_indexed_lvalue(0));
        NEXT;
      case F_RINDEX_LVALUE:
        OUT_OF_LINE(push_indexed_lvalue(1));
        break;
      case F_NN_RANGE_LVALUE:
        OUT_OF_LINE(push_lvalue_range(0x00));
        break;
      case F_RN_RANGE_LVALUE:
        OUT_OF_LINE(push_lvalue_range(0x10));
        break;
      case F_RR_RANGE_LVALUE:
        OUT_OF_LINE(push_lvalue_range(0x11));
        break;
      case F_NR_RANGE_LVALUE:
        OUT_OF_LINE(push_lvalue_range(0x01));
        break;
      case F_ASSIGN_VALUE:
        OUT_OF_LINE(f_assign_value());
        break;
      case F_MEMBER: {
        int operand = LOAD_U8();
        OUT_OF_LINE(f_member(operand));
        break;
      }
      case F_MEMBER_LVALUE: {
        int operand = LOAD_U8();
        OUT_OF_LINE(f_member_lvalue(operand));
        break;
      }
      case F_MAP_MEMBER:
      case F_MAP_MEMBER_OPTIONAL: {
        int operand = load_u16(pc);
        OUT_OF_LINE(f_map_member(operand, instruction));
        break;
      }
      case F_MAP_MEMBER_LVALUE: {
        int operand = load_u16(pc);
        OUT_OF_LINE(f_map_member_lvalue(operand));
        break;
      }
      case F_MAP_INDEX_OPTIONAL:
        OUT_OF_LINE(f_map_index_optional());
        break;
      case F_NEW_CLASS:
      case F_NEW_EMPTY_CLASS: {
        int operand = LOAD_U8();
        OUT_OF_LINE(f_new_class(operand, instruction == F_NEW_EMPTY_CLASS));
        break;
      }
      case F_EXPAND_VARARGS: {
        int operand = LOAD_U8();
        OUT_OF_LINE(f_expand_varargs(operand));
        break;
      }
      case F_TYPE_CHECK:
        OUT_OF_LINE(f_type_check());
        break;
      case F_TEMPLATE_COERCE:
        OUT_OF_LINE(f_template_coerce());
        break;
      case F_MAKE_REF: {
        int operand = LOAD_U8();
        OUT_OF_LINE(f_make_ref(operand));
        break;
      }
      case F_PARSE_COMMAND: {
        int operand = LOAD_U8();
        OUT_OF_LINE(f_parse_command(operand));
        break;
      }
      case F_KILL_REFS: {
        int operand = LOAD_U8();
        OUT_OF_LINE(f_kill_refs(operand));
        break;
      }
      case F_REF: {
        int operand = LOAD_U8();
        OUT_OF_LINE(f_ref(operand));
        break;
      }
      case F_REF_LVALUE: {
        int operand = LOAD_U8();
        OUT_OF_LINE(f_ref_lvalue(operand));
        break;
      }
      // Integer comparisons stay in the loop; the operator functions take
      // every other pair.
#define INT_COMPARISON(op, slow)                                  \
  if (sp[-1].type == T_NUMBER && sp->type == T_NUMBER) {          \
    int_comparison_result(pc, sp, sp[-1].u.number op sp->u.number); \
    NEXT;                                                         \
  }                                                               \
  OUT_OF_LINE(slow());                                            \
  NEXT;
      THREADED(F_LT)
        INT_COMPARISON(<, f_lt)
      THREADED(F_EQ)
        INT_COMPARISON(==, f_eq)
      THREADED(F_NE)
        INT_COMPARISON(!=, f_ne)
      THREADED(F_LE)
        INT_COMPARISON(<=, f_le)
      THREADED(F_GE)
        INT_COMPARISON(>=, f_ge)
      THREADED(F_GT)
        INT_COMPARISON(>, f_gt)
#undef INT_COMPARISON
      case F_SWITCH:
        OUT_OF_LINE(f_switch());
        break;
      case F_NN_RANGE:
        OUT_OF_LINE(f_range(0x00));
        break;
      case F_RN_RANGE:
        OUT_OF_LINE(f_range(0x10));
        break;
      case F_RR_RANGE:
        OUT_OF_LINE(f_range(0x11));
        break;
      case F_NR_RANGE:
        OUT_OF_LINE(f_range(0x01));
        break;
      case F_NE_RANGE:
        OUT_OF_LINE(f_extract_range(0));
        break;
      case F_RE_RANGE:
        OUT_OF_LINE(f_extract_range(1));
        break;
      THREADED(F_BRANCH)
        pc += peek_u16(pc);
        NEXT;
      THREADED(F_BBRANCH)
        pc -= peek_u16(pc);
        NEXT;
      THREADED(F_BRANCH_WHEN_ZERO)
        if (pop_is_zero(sp))
          pc += peek_u16(pc);
        else
          pc += 2;
        NEXT;
      THREADED(F_BRANCH_WHEN_NON_ZERO)
        if (!pop_is_zero(sp))
          pc += peek_u16(pc);
        else
          pc += 2;
        NEXT;
      THREADED(F_BBRANCH_WHEN_ZERO)
        if (pop_is_zero(sp))
          pc -= peek_u16(pc);
        else
          pc += 2;
        NEXT;
      THREADED(F_BBRANCH_WHEN_NON_ZERO)
        if (!pop_is_zero(sp))
          pc -= peek_u16(pc);
        else
          pc += 2;
        NEXT;
      THREADED(F_BRANCH_EQ)
      THREADED(F_BRANCH_NE)
      THREADED(F_BRANCH_LE)
      THREADED(F_BRANCH_GE)
      THREADED(F_BBRANCH_LT) {
        int c = compare_ints(pc, sp, instruction);
        bool take;
        switch (instruction) {
          case F_BRANCH_EQ:
            take = c == 0;
            break;
          case F_BRANCH_NE:
            take = c != 0;
            break;
          case F_BRANCH_LE:
            take = c <= 0;
            break;
          case F_BRANCH_GE:
            take = c >= 0;
            break;
          default:
            take = c < 0;
            break;
        }
        comparing_branch(pc, instruction, take);
        NEXT;
      }
      THREADED(F_LOR)
        if (is_zero(sp)) {
          sp--;
          pc += 2;
        } else {
          pc += peek_u16(pc);
        }
        NEXT;
      THREADED(F_LAND)
        if (is_zero(sp)) {
          pc += peek_u16(pc);
        } else {
          if (!is_plain(sp)) int_free_svalue(sp);
          sp--;
          pc += 2;
        }
        NEXT;
      case F_NULLISH:
        if (is_undefined(sp)) {
          sp--;
          pc += 2;
        } else {
          pc += peek_u16(pc);
        }
        break;
      case F_LOR_EQ:
      case F_LAND_EQ:
      case F_NULLISH_EQ: {
        bool decided;
        OUT_OF_LINE(decided = logical_assign_decided(instruction));
        if (decided)
          pc += peek_u16(pc);
        else
          pc += 2;
        break;
      }
      THREADED(F_LOOP_INCR) {
        svalue_t *a = fp + LOAD_U8();
        if (a->type == T_NUMBER)
          a->u.number = static_cast<LPC_INT>(static_cast<uint64_t>(a->u.number) + 1);
        else
          OUT_OF_LINE(loop_incr_slow(a));
        // The loop condition usually follows: run it without a dispatch.
        if (*pc == static_cast<char>(F_LOOP_COND_LOCAL)) {
          pc++;
          goto loop_cond_local;
        }
        if (*pc == static_cast<char>(F_LOOP_COND_NUMBER)) {
          pc++;
          goto loop_cond_number;
        }
        // Or the operands of a loop test that the compiler did not fuse
        // (<=, >, !=, ...), pushed by a packed push.
        if (*pc == static_cast<char>(F_PUSH) &&
            __builtin_expect((outoftime | vm_trace_flags) == 0, 1)) {
          pc++;
          instruction = F_PUSH;
          goto packed_push;
        }
        NEXT;
      }
      THREADED(F_LOOP_COND_LOCAL)
      loop_cond_local : {
        svalue_t *a = fp + static_cast<uint8_t>(pc[0]);
        svalue_t *b = fp + static_cast<uint8_t>(pc[1]);
        pc += 2;
        bool less;
        if (a->type == T_NUMBER && b->type == T_NUMBER)
          less = a->u.number < b->u.number;
        else
          OUT_OF_LINE(less = loop_cond_local_slow(a, b));
        if (less)
          pc -= peek_u16(pc);
        else
          pc += 2;
        NEXT;
      }
      THREADED(F_LOOP_COND_NUMBER)
      loop_cond_number : {
        svalue_t *a = fp + LOAD_U8();
        LPC_INT limit;
        memcpy(&limit, pc, 8);
        pc += 8;
        bool less;
        if (a->type == T_NUMBER)
          less = a->u.number < limit;
        else
          OUT_OF_LINE(less = loop_cond_number_slow(a, limit));
        if (less)
          pc -= peek_u16(pc);
        else
          pc += 2;
        NEXT;
      }
      THREADED(F_WHILE_DEC) {
        svalue_t *a = fp + LOAD_U8();
        bool again;
        if (a->type == T_NUMBER) {
          again = a->u.number != 0;
          a->u.number = static_cast<LPC_INT>(static_cast<uint64_t>(a->u.number) - 1);
        } else {
          OUT_OF_LINE(again = while_dec_slow(a));
        }
        if (again)
          pc -= peek_u16(pc);
        else
          pc += 2;
        NEXT;
      }
      case F_TIME_EXPRESSION:
        OUT_OF_LINE(push_time_expression_start());
        break;
      case F_END_TIME_EXPRESSION:
        OUT_OF_LINE(end_time_expression());
        break;
      case F_CATCH: {
        char *end = pc + peek_u16(pc);
        pc += 2;
        SAVE_REGS();
        push_control_stack(FRAME_CATCH);
        csp->pc = end;
        csp->num_local_variables = (csp - 1)->num_local_variables;
        // The context saves the frame below the catch frame, so that the
        // frame just above it tells the error path a catch is waiting.
        error_context_t econ;
        econ.save_csp = csp - 1;
        econ.save_sp = sp;
        econ.save_cgsp = cgsp;
        econ.save_context = current_error_context;
        current_error_context = &econ;
        int_free_svalue(&catch_value);
        catch_value = const1;
        ScopedTracer scope("Catch", EventCategory::LPC_CATCH);
        try {
          eval_instruction(pc);
        } catch (const lpc_error_t &) {
          restore_context(&econ);
          current_error_context = econ.save_context;
          LOAD_REGS();
          if (sp + 1 >= end_of_stack) loop_stack_overflow(pc, sp);
          *++sp = catch_value;
          catch_value = const1;
          if (max_eval_error) LOOP_ERROR("Can't catch eval cost too big error.\n");
          too_deep_error = 0;
          break;
        }
        current_error_context = econ.save_context;
        LOAD_REGS();
        // A return inside the body ended the function that held the catch.
        if (csp < base) return;
        break;
      }
      case F_END_CATCH:
        int_free_svalue(&catch_value);
        catch_value = const0;
        SAVE_REGS();
        pop_control_stack();
        push_number(0);
        return;
      THREADED(F_RETURN)
      THREADED(F_RETURN_ZERO) {
        svalue_t rv = const0;
        if (instruction == F_RETURN) rv = *sp--;
        // The usual return, with nothing to run or record on the way out:
        // the frame's values are released and the caller's registers come
        // back on the loop's own registers.
        control_stack_t *frame = csp;
        if (__builtin_expect(returns_plainly(frame), 1)) {
          svalue_t *top = release_frame_values(pc, sp, fp);
          *++top = rv;
          sp = top;
          pc = frame->pc;
          restore_caller_registers(frame);
          csp = frame - 1;
          if (csp < base) {
            SAVE_REGS();
            return;
          }
          NEXT;
        }
        // The same from a call_other run in this loop, whose target and name
        // then give way to the result.  Tested only once the plain return is
        // ruled out, so that local returns pay nothing for it.
        if (__builtin_expect(returns_plainly<FRAME_CALL_OTHER>(frame), 1)) {
          svalue_t *const frame_fp = fp;
          svalue_t *top = release_frame_values(pc, sp, fp);
          *++top = rv;
          pc = frame->pc;
          restore_caller_registers(frame);
          csp = frame - 1;
          sp = finish_call_other_in_loop(frame_fp, top);
          if (csp < base) {
            SAVE_REGS();
            return;
          }
          NEXT;
        }
        SAVE_REGS();
        if ((csp->framekind & FRAME_MASK) == FRAME_CATCH) {
          int_free_svalue(&catch_value);
          catch_value = const0;
          while ((csp->framekind & FRAME_MASK) == FRAME_CATCH) pop_control_stack();
          csp->framekind |= FRAME_RETURNED_FROM_CATCH;
        }
        svalue_t *const frame_fp = fp;
        svalue_t *top = release_frame_values(pc, sp, fp);
        *++top = rv;
        ::sp = top;
        if (__builtin_expect(global_ref_list != nullptr, 0)) kill_refs_from(csp);
        pop_frame();
        // The popped frame's slot is untouched by the deferred calls run
        // while popping it (their frames went above it).
        if (__builtin_expect((csp + 1)->framekind & FRAME_CALL_OTHER, 0))
          ::sp = finish_call_other_in_loop(frame_fp, ::sp);
        if (csp < base) return;
        LOAD_REGS();
        NEXT;
      }
      THREADED(F_CALL_FUNCTION_BY_ADDRESS) {
        int findex = static_cast<uint16_t>(load_u16(pc) + function_index_offset);
        int num_arg = LOAD_U8() + num_varargs;
        num_varargs = 0;
        program_t *prog = current_object->prog;
        if (findex >= prog->last_inherited + prog->num_functions_defined)
          LOOP_ERROR("Invalid Program: Illegal function index.");
        uint16_t flags = prog->function_flags[findex];
        // Most calls go to a plain function the object's own program
        // defines: nothing to resolve, both index offsets become 0, and
        // defaults run only when arguments are missing.
        if (__builtin_expect(!(flags & (FUNC_ALIAS | FUNC_INHERITED | FUNC_UNDEFINED |
                                        FUNC_PROTOTYPE | FUNC_ELLIPSIS)),
                             1)) {
          int row = findex - prog->last_inherited;
          function_t *funp = &prog->function_table[row];
          control_stack_t *frame = csp + 1;
          // Exactly the declared arguments, a free frame, room for the
          // locals and no tracing: the frame is laid out on the loop's own
          // registers.  Anything else takes the way below, with its errors.
          if (__builtin_expect(num_arg == funp->num_arg &&
                                   frame < control_stack + CONTROL_STACK_SIZE &&
                                   sp + funp->num_local < end_of_stack &&
                                   frame->trace_id == nullptr && !Tracer::enabled(),
                               1)) {
            save_caller_registers(frame, FRAME_FUNCTION, pc);
            frame->fr.table_index = row;
            frame->num_local_variables = num_arg + funp->num_local;
            csp = frame;
            current_prog = prog;
            caller_type = ORIGIN_LOCAL;
            function_index_offset = variable_index_offset = 0;
            fp = sp - num_arg + 1;
            const svalue_t undefined = const0u;
            for (int i = funp->num_local; i > 0; i--) *++sp = undefined;
            pc = prog->program + funp->address;
            NEXT;
          }
          // The call runs on the global registers; the loop reads them back
          // at the callee's first instruction.
          SAVE_REGS();
          if (num_arg < funp->num_arg)
            num_arg = fill_default_args_as(current_object, 0, 0, prog, funp, flags, num_arg, false);
          push_frame(FRAME_FUNCTION);
          current_prog = prog;
          caller_type = ORIGIN_LOCAL;
          csp->num_local_variables = num_arg;
          function_index_offset = variable_index_offset = 0;
          csp->fr.table_index = row;
          lay_out_locals(num_arg, funp->num_local, funp->num_arg);
          char *code = prog->program + funp->address;
          if (__builtin_expect(Tracer::enabled(), 0)) trace_call_begin(code);
          pc = code;
          sp = ::sp;
          NEXT;
        }
        SAVE_REGS();
        if (flags & FUNC_ALIAS) {
          findex = flags & 0x7fff;
          flags = prog->function_flags[findex];
        }
        if (flags & (FUNC_UNDEFINED | FUNC_PROTOTYPE))
          error("Undefined function called: %s\n", function_name(prog, findex));
        program_t *def;
        int row, fio, vio;
        resolve_function_slot(prog, findex, &def, &row, &fio, &vio);
        num_arg = fill_default_args_as(current_object, fio, vio, def, &def->function_table[row],
                                       own_flags(def, row), num_arg, false);
        push_control_stack(FRAME_FUNCTION);
        current_prog = prog;
        caller_type = ORIGIN_LOCAL;
        csp->num_local_variables = num_arg;
        function_t *funp = setup_new_frame(findex);
        pc = current_prog->program + funp->address;
        sp = ::sp;
        NEXT;
      }
      THREADED(F_CALL_INHERITED) {
        int i = LOAD_U8();
        int findex = load_u16(pc);
        int num_arg = LOAD_U8() + num_varargs;
        num_varargs = 0;
        SAVE_REGS();
        if (i >= current_prog->num_inherited) error("Invalid Program: Illegal inherit index.");
        const inherit_t *inh = &current_prog->inherit[i];
        program_t *prog = inh->prog;
        if (findex >= prog->last_inherited + prog->num_functions_defined)
          error("Invalid Program: Illegal function index.");
        // Offsets of the inherited program inside the running object.
        int base_fio = function_index_offset + inh->function_index_offset;
        int base_vio = variable_index_offset + inh->variable_index_offset;
        uint16_t flags = prog->function_flags[findex];
        if (flags & FUNC_ALIAS) flags = prog->function_flags[flags & 0x7fff];
        // The compiler only calls defined functions this way; a slot without
        // a body has no code to run.
        if (flags & (FUNC_UNDEFINED | FUNC_PROTOTYPE))
          error("Undefined function called: %s\n", function_name(prog, findex));
        program_t *def;
        int row, fio, vio;
        resolve_function_slot(prog, findex, &def, &row, &fio, &vio);
        num_arg = fill_default_args_as(current_object, base_fio + fio, base_vio + vio, def,
                                       &def->function_table[row], own_flags(def, row), num_arg,
                                       false);
        push_control_stack(FRAME_FUNCTION);
        current_prog = prog;
        caller_type = ORIGIN_LOCAL;
        csp->num_local_variables = num_arg;
        function_t *funp = setup_new_frame(findex);
        function_index_offset += base_fio;
        variable_index_offset += base_vio;
        pc = current_prog->program + funp->address;
        sp = ::sp;
        NEXT;
      }
      THREADED(F_EFUN0)
      THREADED(F_EFUN1)
      THREADED(F_EFUN2)
      THREADED(F_EFUN3) {
        int n = load_u16(pc);
        SAVE_REGS();
        if (__builtin_expect(n < EFUN_BASE || n > LAST_EFUN, 0)) fatal("Error in icode.");
        st_num_arg = instruction - F_EFUN0;
        const instr_t *row = &instrs[n];
        svalue_t *arg = sp - st_num_arg + 1;
        for (int k = 0; k < st_num_arg; k++) {
          if (!(arg[k].type & row->type[k])) bad_argument(&arg[k], row->type[k], k + 1, n);
        }
        call_efun(n);
        LOAD_REGS();
        NEXT;
      }
      THREADED(F_EFUNV) {
        int n = load_u16(pc);
        if (__builtin_expect(n < EFUN_BASE || n > LAST_EFUN, 0)) {
          SAVE_REGS();
          fatal("Error in icode.");
        }
        st_num_arg = LOAD_U8() + num_varargs;
        num_varargs = 0;
        SAVE_REGS();
        // call_other's usual call runs on in this loop, as a local call
        // does; its arguments need none of the checks below.
        if (n == EFUN__call_other) {
          svalue_t *arg = sp - st_num_arg + 1;
          char *next = st_num_arg >= 2 && arg[0].type == T_OBJECT && arg[1].type == T_STRING
                           ? enter_remembered_call_other(arg, st_num_arg)
                           : nullptr;
          if (!next) next = enter_call_other(arg, st_num_arg);
          if (next) {
            sp = ::sp;
            pc = next;
            NEXT;
          }
        }
        const instr_t *row = &instrs[n];
        if (st_num_arg < row->min_arg) error("Too few arguments to EFUN %s()\n", row->name);
        if (row->max_arg != -1 && st_num_arg > row->max_arg)
          error("Too many arguments to EFUN %s()\n", row->name);
        svalue_t *arg = sp - st_num_arg + 1;
        // Up to four arguments are checked against the union of each one's
        // type list; the walk through the lists below takes more arguments
        // and finds the message for a value that no list admits.
        int k = 0;
        bool admitted = true;
        for (; k < st_num_arg && k < 4; k++) {
          uint16_t mask = static_cast<uint16_t>(row->type[k]);
          if (mask == 0) {  // the lists end here: the rest go unchecked
            admitted = k + 1 >= row->min_arg;
            break;
          }
          if (!(arg[k].type & mask)) {
            admitted = false;
            break;
          }
        }
        if (admitted && (k < 4 || st_num_arg <= 4)) {
          call_efun(n);
          LOAD_REGS();
          NEXT;
        }
        const int *list = &efun_arg_etypes[row->arg_index];
        for (int k = 1; k <= st_num_arg; k++, arg++) {
          if (*list == 0) {
            if (k >= row->min_arg) break;
            bad_argument_multiple_types(arg, list, k, n);
          }
          // Stop at the first type that admits the value, then skip the
          // rest of its list.
          const int *l = list;
          while (*l && !(arg->type & *l)) l++;
          if (!*l) bad_argument_multiple_types(arg, list, k, n);
          while (*++l) {
          }
          list = l + 1;
        }
        call_efun(n);
        LOAD_REGS();
        NEXT;
      }
      THREADED(F_SIMUL_EFUN) {
        int index = load_u16(pc);
        int num_arg = LOAD_U8() + num_varargs;
        num_varargs = 0;
        OUT_OF_LINE(call_simul_efun(index, num_arg));
        NEXT;
      }
      case F_SSCANF: {
        int n = LOAD_U8();
        OUT_OF_LINE(sscanf_instruction(n));
        break;
      }
      case F_FUNCTION_CONSTRUCTOR: {
        int kind = LOAD_U8();
        funptr_t *made;
        switch (kind) {
          case FP_LOCAL:
          case FP_EFUN:
          case FP_SIMUL: {
            int index = load_u16(pc);
            SAVE_REGS();
            made = kind == FP_LOCAL  ? make_lfun_funp(index, sp)
                   : kind == FP_EFUN ? make_efun_funp(index, sp)
                                     : make_simul_funp(index, sp);
            pop_stack();
            break;
          }
          case FP_FUNCTIONAL:
          case FP_FUNCTIONAL | FP_NOT_BINDABLE: {
            int num_arg = LOAD_U8();
            int len = load_u16(pc);
            // The functional's code follows: the constructor steps over it.
            SAVE_REGS();
            made = make_functional_funp(static_cast<short>(num_arg), 0, static_cast<short>(len),
                                        sp, kind & FP_NOT_BINDABLE);
            pop_stack();
            break;
          }
          case 8:
          case 8 | FP_NOT_BINDABLE: {
            int num_arg = LOAD_U8();
            int num_local = LOAD_U8();
            int len = load_u16(pc);
            SAVE_REGS();
            made = make_functional_funp(static_cast<short>(num_arg), static_cast<short>(num_local),
                                        static_cast<short>(len), nullptr, kind & FP_NOT_BINDABLE);
            break;
          }
          default:
            SAVE_REGS();
            fatal("Tried to make unknown type of function pointer.\n");
        }
        LOAD_REGS();
        LOOP_STACK_INC;
        sp->type = T_FUNCTION;
        sp->subtype = 0;
        sp->u.fp = made;
        break;
      }
      THREADED(F_FOREACH)
        OUT_OF_LINE(f_foreach());
        NEXT;
      THREADED(F_NEXT_FOREACH) {
        bool more;
        OUT_OF_LINE(more = next_foreach());
        if (more) {
          pc -= peek_u16(pc);
          NEXT;
        }
        pc += 2;
        OUT_OF_LINE(exit_foreach());
        NEXT;
      }
      case F_EXIT_FOREACH:
        OUT_OF_LINE(exit_foreach());
        break;
      case F_INVALID_OPCODE:
        SAVE_REGS();
        fatal("No case for eoperator %s (%d)\n", query_instr_name(instruction), instruction);
      // Every byte value has its case, so the dispatch needs no range test.
      case NUM_BASE_OPCODES ... 255:
        SAVE_REGS();
        fatal("Undefined instruction %s (%d)\n", query_instr_name(instruction), instruction);
      default:
        SAVE_REGS();
        not_implemented(instruction);
    }
  }
}

#undef NEXT
#undef THREADED
#undef THREADED_OPCODES
