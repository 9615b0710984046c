// Efuns through which LPC code learns who is running and who called it
// (this_object, this_player, previous_object, origin, call_stack), calls
// into other objects by name (call_other, which "->" compiles to) and gives
// a function pointer a new owner (bind).
#include <cstdint>
#include <cstring>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/call_trace.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/simulate.h"

// ---- helpers ------------------------------------------------------------------------

static bool live(const object_t *ob) { return ob && !(ob->flags & O_DESTRUCTED); }

// Stores ob (a new reference) into an empty slot; a missing or destructed
// object is stored as the undefined 0.
static void put_object(svalue_t *slot, object_t *ob) {
  if (!live(ob)) {
    *slot = const0u;
    return;
  }
  add_ref(ob, "call context");
  slot->type = T_OBJECT;
  slot->subtype = 0;
  slot->u.ob = ob;
}

// Pushes ob, or 0 when it is null, or the undefined 0 when it is destructed.
static void push_object_or_zero(object_t *ob) {
  if (!ob)
    push_number(0);
  else if (ob->flags & O_DESTRUCTED)
    push_undefined();
  else
    push_object(ob);
}

static const char *origin_name(int origin) {
  static const char *const names[] = {"driver",   "local",    "call_other",       "simul",
                                      "internal", "efun",     "function pointer", "functional"};
  if (origin < 2) return names[0];
  int bit = 31 - __builtin_clz(static_cast<unsigned>(origin));
  return bit < 8 ? names[bit] : "functional";
}

// ---- who is running ------------------------------------------------------------------

void f__this_object() {
  if (live(current_object))
    push_object(current_object);
  else
    push_undefined();
}

// The user whose command is running: the command giver while it is
// connected.  Connections keep no separate register yet.
void f_this_player() {
  LPC_INT flag = sp->u.number;
  sp--;
  push_object_or_zero(flag ? current_interactive : command_giver);
}

void f_previous_object() {
  LPC_INT n = sp->u.number;
  sp--;
  if (n == -1) {
    int count = previous_ob ? 1 : 0;
    for (control_stack_t *p = csp; p >= control_stack; p--)
      if ((p->framekind & FRAME_OB_CHANGE) && p->prev_ob) count++;
    array_t *a = allocate_empty_array(count);
    // On the stack before the objects are counted in: a refused count frees it.
    push_refed_array(a);
    int i = 0;
    if (previous_ob) put_object(&a->item[i++], previous_ob);
    for (control_stack_t *p = csp; p >= control_stack; p--)
      if ((p->framekind & FRAME_OB_CHANGE) && p->prev_ob) put_object(&a->item[i++], p->prev_ob);
    return;
  }
  if (n < 1) {
    push_object_or_zero(live(previous_ob) ? previous_ob : nullptr);
    return;
  }
  if (n >= CONFIG_INT(CFG_MAX_CALL_DEPTH)) {
    push_number(0);
    return;
  }
  for (control_stack_t *p = csp; p >= control_stack; p--) {
    if (!(p->framekind & FRAME_OB_CHANGE)) continue;
    if (--n == 0) {
      push_object_or_zero(live(p->prev_ob) ? p->prev_ob : nullptr);
      return;
    }
  }
  push_number(0);
}

void f_origin() { push_constant_string(origin_name(caller_type)); }

// ---- call_stack ---------------------------------------------------------------------

static void put_malloced(svalue_t *slot, char *s) {
  slot->type = T_STRING;
  slot->subtype = STRING_MALLOC;
  slot->u.string = s;
}

// "/file" of a program, "<function>" unchanged.
static char *program_text(const program_t *prog) {
  return add_slash(prog ? prog->filename : "<function>");
}

// "/file:line" of a position, cut at "maximum string length".
static char *position_text(char *at, const program_t *prog) {
  const char *text = prog ? get_line_number(at, prog) : "/<function>:0";
  size_t len = string_length_kept(text, strlen(text));
  char *s = new_string(static_cast<uint32_t>(len));
  memcpy(s, text, len);
  s[len] = '\0';
  return s;
}

// Name of the function a frame runs, looked up in the program it ran in.
static const char *frame_function_name(const control_stack_t *frame, program_t *prog) {
  switch (frame->framekind & FRAME_MASK) {
    case FRAME_CATCH:
      return "CATCH";
    case FRAME_FUNCTION: {
      const function_t *f = frame_function(frame, prog);
      return f ? f->funcname : "<function>";
    }
    default:
      return "<function>";
  }
}

void f_call_stack() {
  LPC_INT kind = sp->u.number;
  if (kind < 0 || kind > 4) error("First argument of call_stack() must be 0, 1, 2, 3, or 4.\n");
  sp--;
  // One element for the running function, then one per saved caller (the
  // oldest frame saved the native caller and has no element of its own).
  int n = static_cast<int>(csp - control_stack) + 1;
  if (n < 1) n = 1;
  array_t *a = allocate_empty_array(n);
  push_refed_array(a);
  for (int i = 0; i < n; i++) a->item[i] = const0;
  bool have_frames = csp >= control_stack;
  for (int i = 0; i < n; i++) {
    // Element i ran in frame csp - i; its caller's registers are in that
    // frame, its own in the frame above (or the live registers for i = 0).
    const control_stack_t *above = i == 0 ? nullptr : csp - i + 1;
    program_t *prog = i == 0 ? current_prog : above->prog;
    svalue_t *slot = &a->item[i];
    switch (kind) {
      case 0:
        put_malloced(slot, program_text(prog));
        break;
      case 1:
        put_object(slot, i == 0 ? current_object : above->ob);
        if (slot->type != T_OBJECT) *slot = const0;
        break;
      case 2: {
        const char *name = have_frames ? frame_function_name(csp - i, prog) : "<function>";
        put_malloced(slot, string_copy(name ? name : "<function>"));
        break;
      }
      case 3:
        slot->type = T_STRING;
        slot->subtype = STRING_CONSTANT;
        slot->u.string = const_cast<char *>(origin_name(i == 0 ? caller_type : above->caller_type));
        break;
      case 4:
        put_malloced(slot, position_text(i == 0 ? pc : above->pc, prog));
        break;
    }
  }
}

// ---- call_other ---------------------------------------------------------------------

// The object a call_other target names: an object as given, or a name found
// (and loaded) and visible; null otherwise.
static object_t *find_target(const svalue_t *v) {
  if (v->type == T_OBJECT) return live(v->u.ob) ? v->u.ob : nullptr;
  if (v->type != T_STRING) return nullptr;
  object_t *ob = hook_find_object(v->u.string);
  if (!live(ob) || !object_visible(ob)) return nullptr;
  return ob;
}

// Pushes the leading arguments of an array-form function and then copies of
// the call's own extra arguments; returns how many were pushed.
static int push_call_args(const array_t *leading, const svalue_t *extra, int nextra) {
  int nlead = leading ? leading->size - 1 : 0;
  check_stack(nlead + nextra);
  for (int i = 0; i < nlead; i++) {
    const svalue_t *v = &leading->item[i + 1];
    if (v->type == T_OBJECT && (v->u.ob->flags & O_DESTRUCTED))
      *++sp = const0u;
    else
      assign_svalue_no_free(++sp, v);
  }
  for (int i = 0; i < nextra; i++) assign_svalue_no_free(++sp, &extra[i]);
  return nlead + nextra;
}

// call_other from a live object with any targets and name; kept out of line
// so that the usual call below needs no stack frame of its own.
[[gnu::noinline]] static void call_other_general(svalue_t *arg, int num_arg) {
  const svalue_t *fun;
  const array_t *leading = nullptr;
  if (arg[1].type == T_ARRAY) {
    leading = arg[1].u.arr;
    if (leading->size < 1 || leading->item[0].type != T_STRING)
      error("call_other: 1st elem of array for arg 2 must be a string\n");
    fun = &leading->item[0];
  } else if (arg[1].type == T_STRING) {
    fun = &arg[1];
  } else {
    bad_argument(&arg[1], T_STRING | T_ARRAY, 2, EFUN__call_other);
  }
  svalue_t *extra = &arg[2];
  int nextra = num_arg - 2;

  if (arg[0].type == T_ARRAY) {
    // Every name is vetted before the first call, so that a refused one
    // leaves no target called or loaded.
    c_string_items(arg[0].u.arr, 1, "call_other");
    array_t *results = allocate_array(arg[0].u.arr->size);
    push_refed_array(results);
    // A target's code may change the arrays of targets and of the function
    // in place: the calls go to copies of the targets vetted and of the
    // name, counted on the stack.
    push_refed_array(copy_array(arg[0].u.arr));
    const array_t *targets = sp->u.arr;
    push_svalue(fun);
    const svalue_t *name = sp;
    for (int i = 0; i < targets->size; i++) {
      object_t *ob = find_target(&targets->item[i]);
      if (!ob) continue;
      int n = push_call_args(leading, extra, nextra);
      if (apply_call_other(name, ob, n)) {
        assign_svalue(&results->item[i], sp);
        pop_stack();
      }
    }
    pop_2_elems();  // the name and the targets
    sp--;
    pop_n_elems(num_arg);
    push_refed_array(results);
    return;
  }

  object_t *ob;
  if (arg[0].type == T_OBJECT) {
    ob = arg[0].u.ob;
  } else if (arg[0].type == T_STRING) {
    ob = hook_find_object(c_string_arg(&arg[0], 1, "call_other"));
    if (!ob || !object_visible(ob)) error("call_other() couldn't find object '%s'.\n", arg[0].u.string);
  } else {
    bad_argument(&arg[0], T_OBJECT | T_STRING | T_ARRAY, 1, EFUN__call_other);
  }
  if (ob->flags & O_DESTRUCTED) {
    pop_n_elems(num_arg);
    push_undefined();
    return;
  }
  if (!leading) {
    apply_call_other_in_place(arg, ob, nextra);
    return;
  }
  int n = push_call_args(leading, extra, nextra);
  svalue_t ret = const0u;
  if (apply_call_other(fun, ob, n)) {
    ret = *sp;
    sp--;
  }
  pop_n_elems(num_arg);
  *++sp = ret;
}

void f__call_other() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  if (!live(current_object)) {
    pop_n_elems(num_arg);
    push_undefined();
    return;
  }
  // The usual call: a live object and a function name.
  if (arg[0].type == T_OBJECT && arg[1].type == T_STRING &&
      !(arg[0].u.ob->flags & O_DESTRUCTED)) [[likely]] {
    apply_call_other_in_place(arg, arg[0].u.ob, num_arg - 2);
    return;
  }
  call_other_general(arg, num_arg);
}

// ---- bind ---------------------------------------------------------------------------

void f_bind() {
  funptr_t *old = sp[-1].u.fp;
  object_t *ob = sp->u.ob;
  if (old->hdr.owner == ob) {
    pop_stack();
    return;
  }
  if (old->hdr.type & FP_NOT_BINDABLE) {
    if ((old->hdr.type & FP_MASK) == FP_LOCAL) error("Illegal to rebind a pointer to a local function.\n");
    error("Illegal to rebind a functional that references globals or local functions.\n");
  }
  // The master's "valid_bind" decides once a master exists; without one
  // every bind is allowed.
  if (hook_master_loaded() && !hook_master_valid_bind(current_object, old->hdr.owner, ob))
    error("Master object denied permission to bind() function pointer.\n");

  // The counts the copy holds are taken before it is made, and the arguments'
  // is looked at before the program's is taken: a refused one takes none.
  if (old->hdr.args) check_counted_ref(old->hdr.args);
  if ((old->hdr.type & FP_MASK) == FP_FUNCTIONAL) add_func_ref(old->f.functional.prog);
  if (old->hdr.args) add_counted_ref(old->hdr.args);
  auto *fresh = static_cast<funptr_t *>(operator new(sizeof(funptr_t)));
  *fresh = *old;
  fresh->hdr.ref = 1;
  fresh->hdr.owner = ob;  // the stack's reference on ob passes to the pointer
  fresh->hdr.owner_gen = ob->prog_generation;
  sp--;  // ob's slot: its reference now belongs to the new pointer
  free_funp(old);
  sp->u.fp = fresh;
}
