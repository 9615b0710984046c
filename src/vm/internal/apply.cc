// Entering LPC from native code by function name, and efun callbacks.
#include "vm/internal/apply.h"

#include <cstdio>
#include <cstring>

#include "backend.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/tracing.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/lexer_utils.h"
#include "compiler/internal/smart_log.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/call_other_sites.h"
#include "vm/internal/base/frame_inline.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/simulate.h"

svalue_t apply_ret_value = {T_NUMBER, 0, {.number = 0}};

static const char *origin_name(int origin) {
  switch (origin) {
    case ORIGIN_DRIVER:
      return "driver";
    case ORIGIN_LOCAL:
      return "local";
    case ORIGIN_CALL_OTHER:
      return "call_other";
    case ORIGIN_SIMUL_EFUN:
      return "simul_efun";
    case ORIGIN_INTERNAL:
      return "internal";
    case ORIGIN_EFUN:
      return "efun";
    case ORIGIN_FUNCTION_POINTER:
      return "function_pointer";
    case ORIGIN_FUNCTIONAL:
      return "functional";
    default:
      return "unknown";
  }
}

static const char *visibility_name(int v) {
  switch (v) {
    case DECL_HIDDEN:
      return "hidden";
    case DECL_PRIVATE:
      return "private";
    case DECL_PROTECTED:
      return "protected";
    default:
      return "unknown";
  }
}

// Moves the value on top of the stack into apply_ret_value.
static svalue_t *take_result() {
  int_free_svalue(&apply_ret_value);
  apply_ret_value = *sp--;
  return &apply_ret_value;
}

// The entry of apply_low and apply_low_shared, which differ only in how a
// name is looked up; inlined into both so that neither pays for the other's
// test.  Pushes the callee's frame (of kind framekind) and returns its first
// instruction, or null when there is no callable function (the arguments
// popped).  The caller has taken origin from call_origin and cleared it.
// With kRemember, a definition reached without shadows or defaults and
// public is remembered at the calling place (current_prog and pc are still
// the caller's there: whatever a reset did, its program is the one running).
template <bool kSharedName, bool kRemember = false>
[[gnu::always_inline]] static inline char *enter_by_name(
    const char *fun, object_t *ob, int num_arg, int origin,
    int framekind = FRAME_FUNCTION | FRAME_OB_CHANGE) {
  // Calls from LPC, the usual ones, start no new evaluation.
  if (csp < control_stack) start_eval_if_top_level();
  uint64_t now = g_current_gametick;
  ob->time_of_ref = now;

  // The reset time is tested first: it is rarely due.
  if (lazy_reset_due(ob, now)) {
    debug_log(DBG_d_flag, "(lazy) RESET /%s\n", logged_text(ob->obname).c_str());
    ob->flags |= O_RESET_STATE;
    reset_object(ob);
  }
  if (ob->flags & O_DESTRUCTED) {
    pop_n_elems(num_arg);
    return nullptr;
  }
  ob->flags &= ~O_RESET_STATE;

  // A shadow calling a function of the object it shadows reaches the object
  // itself, not its own function again.
  object_t *cand = ob;
  while (cand->shadowed && cand->shadowed != current_object &&
         !(cand->shadowed->flags & O_DESTRUCTED))
    cand = cand->shadowed;

  // A shared name reads the entry in place; a plain one gets a copy.
  lookup_entry_s copy;
  const lookup_entry_s *found;
  for (;;) {
    if constexpr (kSharedName) {
      if (Tracer::enabled()) [[unlikely]]
        found = apply_cache_entry_shared(fun, cand->prog);
      else
        found = apply_table_probe(cand->prog->apply_lookup_table
                                      ? cand->prog->apply_lookup_table
                                      : apply_lookup_table_of(cand->prog),
                                  fun);
    } else {
      copy = apply_cache_lookup(fun, cand->prog);
      found = copy.progp ? &copy : nullptr;
    }
    if (found) break;
    if (!cand->shadowing) {
      pop_n_elems(num_arg);
      return nullptr;
    }
    cand = cand->shadowing;
  }
  const lookup_entry_s &entry = *found;

  int vis = entry.visibility;
  bool allowed;
  const char *needs;
  if (origin == ORIGIN_DRIVER) {
    allowed = vis >= DECL_HIDDEN;
    needs = "hidden";
  } else if (cand == current_object || origin == ORIGIN_INTERNAL) {
    allowed = vis >= DECL_PRIVATE;
    needs = "private";
  } else {
    allowed = (vis & DECL_PUBLIC) != 0;
    needs = "public";
  }
  if (!allowed) {
    debug_message(
        "apply() with insufficient permission: \ncob: %s, ob: %s, function: %s, origin: %s, "
        "needs: %s, has: %s \n",
        current_object ? logged_text(current_object->obname).c_str() : "null",
        logged_text(cand->obname).c_str(), fun, origin_name(origin), needs, visibility_name(vis));
    pop_n_elems(num_arg);
    return nullptr;
  }

  program_t *prog = entry.progp;
  function_t *funp = entry.funp;
  int row = entry.row;
  uint16_t flags = entry.flags;
  if (entry.fills_defaults)
    num_arg = fill_default_args_as(cand, entry.function_index_offset, entry.variable_index_offset,
                                   prog, funp, flags, num_arg, true);
  else if (kSharedName && kRemember && cand == ob && (vis & DECL_PUBLIC) && ob->prog->serial)
    *call_other_site(current_prog, pc) = call_other_site_t{
        fun, ob->prog, ob->prog->serial,
        !(flags & FUNC_ELLIPSIS) && funp->num_local == 0 ? int32_t{funp->num_arg} : -1,
        found};
  if (!(flags & FUNC_VARARGS) && CONFIG_INT(CFG_CALL_OTHER_TYPE_CHECK))
    check_co_args(num_arg, prog, funp, row);
  return enter_found_function(entry, cand, num_arg, origin, framekind);
}

// apply_low and apply_low_shared: the entry, then the callee run to its
// return by a loop of its own.
template <bool kSharedName>
[[gnu::always_inline]] static inline int call_by_name(const char *fun, object_t *ob, int num_arg,
                                                      int origin) {
  char *code = enter_by_name<kSharedName>(fun, ob, num_arg, origin);
  if (!code) return 0;
  eval_instruction(code);
  return 1;
}

// The call inside a trace scope.  Kept out of line so that the untraced
// call, the common one, carries no scope object at all.
template <bool kSharedName>
[[gnu::noinline]] static int call_by_name_traced(const char *fun, object_t *ob, int num_arg,
                                                 int origin) {
  ScopedTracer tracer("int apply_low(const char*, object_t*, int)");
  return call_by_name<kSharedName>(fun, ob, num_arg, origin);
}

// The origin of a call by name, which call_origin holds for one call only.
static inline int take_call_origin() {
  int origin = call_origin ? call_origin : ORIGIN_DRIVER;
  call_origin = 0;
  return origin;
}

int apply_low(const char *fun, object_t *ob, int num_arg) {
  int origin = take_call_origin();
  if (Tracer::enabled()) [[unlikely]]
    return call_by_name_traced<false>(fun, ob, num_arg, origin);
  return call_by_name<false>(fun, ob, num_arg, origin);
}

int apply_low_shared(const char *fun, object_t *ob, int num_arg) {
  int origin = take_call_origin();
  if (Tracer::enabled()) [[unlikely]]
    return call_by_name_traced<true>(fun, ob, num_arg, origin);
  return call_by_name<true>(fun, ob, num_arg, origin);
}

// With the origin known here, the visibility test folds to the one case
// that applies.
[[gnu::always_inline]] static inline int call_other_by_name(const svalue_t *name, object_t *ob,
                                                            int num_arg) {
  if (name->subtype != STRING_SHARED || Tracer::enabled()) [[unlikely]] {
    call_origin = ORIGIN_CALL_OTHER;
    if (name->subtype == STRING_SHARED) return apply_low_shared(name->u.string, ob, num_arg);
    // A plain name is looked up as a C string.  Function names are
    // identifiers, so one holding a NUL byte names none and must not be
    // read as the text before it; the empty name names none either and
    // keeps what the call does besides (a due reset, the arguments popped).
    const char *text = name->u.string;
    if (std::memchr(text, '\0', svalue_strlen(name))) text = "";
    return apply_low(text, ob, num_arg);
  }
  call_origin = 0;
  return call_by_name<true>(name->u.string, ob, num_arg, ORIGIN_CALL_OTHER);
}

int apply_call_other(const svalue_t *name, object_t *ob, int num_arg) {
  return call_other_by_name(name, ob, num_arg);
}

// The arguments are passed where they lie; the call consumes them, and the
// target and the name under them keep ob and the name alive meanwhile.
void apply_call_other_in_place(svalue_t *arg, object_t *ob, int nextra) {
  svalue_t ret = const0u;
  if (call_other_by_name(&arg[1], ob, nextra)) ret = *sp;
  int_free_svalue(&arg[1]);
  int_free_svalue(&arg[0]);
  sp = arg;
  *sp = ret;
}

// The checks of the efun, the shadows, the lookup and its visibility,
// defaults and argument types; what the name finds is remembered when the
// next call from here can take it as it stands.
char *enter_call_other(svalue_t *arg, int num_arg) {
  // The usual call: a live caller, a live object and a shared name, no
  // trace scopes to open.  Everything else takes the efun.
  if (num_arg < 2 || arg[0].type != T_OBJECT || arg[1].type != T_STRING ||
      arg[1].subtype != STRING_SHARED || (arg[0].u.ob->flags & O_DESTRUCTED) ||
      !current_object || (current_object->flags & O_DESTRUCTED) || Tracer::enabled())
    return nullptr;
  call_origin = 0;
  char *code = enter_by_name<true, true>(arg[1].u.string, arg[0].u.ob, num_arg - 2,
                                         ORIGIN_CALL_OTHER,
                                         FRAME_FUNCTION | FRAME_OB_CHANGE | FRAME_CALL_OTHER);
  if (code) return code;
  int_free_svalue(&arg[1]);
  int_free_svalue(&arg[0]);
  sp = arg;
  *sp = const0u;
  return pc;
}

svalue_t *apply(const char *fun, object_t *ob, int num_arg, int where) {
  call_origin = where;
  if (!apply_low(fun, ob, num_arg)) return nullptr;
  return take_result();
}

// safe_apply, safe_apply_shared and safe_apply_found, which differ only in
// the lookup and in whether the caller learns that a function ran.
template <int (*kApplyLow)(const char *, object_t *, int)>
static svalue_t *caught_apply(const char *fun, object_t *ob, int num_arg, int where, bool *found = nullptr) {
  if (found) *found = false;
  if (ob->flags & O_DESTRUCTED) {
    pop_n_elems(num_arg);
    return nullptr;
  }
  error_context_t econ;
  save_context(&econ, sp - num_arg);
  svalue_t *ret = nullptr;
  try {
    call_origin = where;
    // An error raised inside leaves *found set: the function was there.
    if (found) *found = true;
    if (kApplyLow(fun, ob, num_arg))
      ret = take_result();
    else if (found)
      *found = false;
  } catch (const lpc_error_t &) {
    restore_context(&econ);
    ret = nullptr;
  }
  pop_context(&econ);
  return ret;
}

svalue_t *safe_apply(const char *fun, object_t *ob, int num_arg, int where) {
  return caught_apply<apply_low>(fun, ob, num_arg, where);
}

svalue_t *safe_apply_found(const char *fun, object_t *ob, int num_arg, int where, bool *found) {
  return caught_apply<apply_low>(fun, ob, num_arg, where, found);
}

bool apply_surely_misses(const char *fun, object_t *ob) {
  // Besides the lookup, a call that finds nothing may still start an
  // evaluation, open a trace scope, stamp the reference time, run a due
  // reset, clear the reset state or walk shadows: none of that may be left
  // to do.
  if ((ob->flags & (O_DESTRUCTED | O_RESET_STATE)) || ob->shadowed || ob->shadowing ||
      csp < control_stack || Tracer::enabled())
    return false;
  uint64_t now = g_current_gametick;
  if (ob->time_of_ref != now || lazy_reset_due(ob, now)) return false;
  return !apply_cache_entry_shared(fun, ob->prog);
}

svalue_t *safe_apply_shared(const char *fun, object_t *ob, int num_arg, int where) {
  return caught_apply<apply_low_shared>(fun, ob, num_arg, where);
}

// Run-time type a compile-time parameter type demands; T_ANY for no check.
static int demanded_type(uint16_t ctype) {
  if ((ctype & 0x3F00) == 0x100) return T_REF;
  switch (ctype) {
    case 1:
      return T_ANY;
    case 0:
    case 2:
    case 3:
      return T_INVALID;
    case 4:
      return T_NUMBER;
    case 5:
      return T_STRING;
    case 6:
      return T_OBJECT;
    case 7:
      return T_MAPPING;
    case 8:
      return T_FUNCTION;
    case 9:
      return T_REAL;
    case 10:
      return T_BUFFER;
    default:
      if (ctype & 0x8000) return T_ARRAY;
      if (ctype & 0x80) return T_CLASS;
      return T_ANY;
  }
}

// Raises the message, or with "call other warn" logs it at the caller's
// location and lets the call go ahead.
static void report_co_args(const char *msg) {
  if (!CONFIG_INT(CFG_CALL_OTHER_WARN)) error("%s", msg);
  const char *file = "driver";
  int line = 0;
  if (current_prog) get_explicit_line_number_info(pc, current_prog, &file, &line);
  // The caller's source context would describe the compile, not this call.
  int saved_pragmas = pragmas;
  pragmas &= ~PRAGMA_ERROR_CONTEXT;
  smart_log(file, line, msg);
  pragmas = saved_pragmas;
}

void check_co_args(int num_arg, const program_t *prog, const function_t *fun, int findex) {
  char buf[1024];
  if (num_arg != fun->num_arg) {
    snprintf(buf, sizeof buf, "Wrong number of arguments to %s in %s.\n", fun->funcname,
             prog->filename);
    report_co_args(buf);
  }
  int n = num_arg < fun->num_arg ? num_arg : fun->num_arg;
  if (n == 0 || !prog->type_start || !prog->argument_types || prog->type_start[findex] == 0xFFFF)
    return;
  const uint16_t *types = &prog->argument_types[prog->type_start[findex]];
  svalue_t *arg = sp - num_arg + 1;
  for (int i = 0; i < n; i++) {
    int want = demanded_type(types[i]);
    if (want == T_ANY) continue;
    if (arg[i].type == want || (arg[i].type == T_NUMBER && arg[i].u.number == 0)) continue;
    snprintf(buf, sizeof buf, "Bad argument %d in call to %s() in %s\nExpected: %s Got %s.\n",
             i + 1, fun->funcname, prog->filename, type_name(want), type_name(arg[i].type));
    report_co_args(buf);
  }
}

// ---------------------------------------------------------------------------
// Efun callbacks.

void process_efun_callback(int narg, function_to_call_t *ftc, int instr) {
  svalue_t *arg = sp - st_num_arg + 1 + narg;
  if (arg->type == T_FUNCTION) {
    ftc->ob = nullptr;
    ftc->f.fp = arg->u.fp;
    ftc->args = arg + 1;
    ftc->narg = st_num_arg - narg - 1;
    return;
  }
  // The efun's own argument check admits only these two; anything else
  // would be read as a name.
  if (arg->type != T_STRING) bad_argument(arg, T_STRING | T_FUNCTION, narg + 1, instr);
  // The name is called as a C string.
  ftc->f.str = c_string_arg(arg, narg + 1, query_instr_name(instr));
  if (narg + 1 >= st_num_arg) {
    ftc->ob = current_object;
    ftc->args = arg + 1;
    ftc->narg = 0;
    return;
  }
  svalue_t *obv = arg + 1;
  object_t *ob = nullptr;
  if (obv->type == T_OBJECT)
    ob = obv->u.ob;
  else if (obv->type == T_STRING)
    ob = hook_find_object(c_string_arg(obv, narg + 2, query_instr_name(instr)));
  if (!ob || (ob->flags & O_DESTRUCTED) ||
      ((ob->flags & O_HIDDEN) && !(current_object && (current_object->flags & O_HIDDEN)) &&
       !hook_master_valid_hide(current_object)))
    bad_argument(obv, T_STRING | T_OBJECT, 3, instr);
  ftc->ob = ob;
  ftc->args = arg + 2;
  ftc->narg = st_num_arg - narg - 2;
}

// Pushes copies of the callback's extra arguments.
static void push_callback_args(function_to_call_t *ftc) {
  check_stack(ftc->narg);
  for (int i = 0; i < ftc->narg; i++) assign_svalue_no_free(++sp, &ftc->args[i]);
}

svalue_t *call_efun_callback(function_to_call_t *ftc, int n) {
  push_callback_args(ftc);
  if (!ftc->ob) return call_function_pointer(ftc->f.fp, n + ftc->narg);
  if (ftc->ob->flags & O_DESTRUCTED) error("Object destructed during efun callback.\n");
  call_origin = ORIGIN_EFUN;
  if (!apply_low(ftc->f.str, ftc->ob, n + ftc->narg)) return nullptr;
  return take_result();
}

svalue_t *safe_call_efun_callback(function_to_call_t *ftc, int n) {
  push_callback_args(ftc);
  int total = n + ftc->narg;
  if (ftc->ob) {
    if (ftc->ob->flags & O_DESTRUCTED) error("Object destructed during efun callback.\n");
    return safe_apply(ftc->f.str, ftc->ob, total, ORIGIN_EFUN);
  }
  return safe_call_function_pointer(ftc->f.fp, total);
}
