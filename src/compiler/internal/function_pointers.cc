// Function values in the grammar: pointers, functionals, captures,
// anonymous functions, efun:: overrides and new().
#include "compiler/internal/function_pointers.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/scratchpad.h"
#include "compiler/internal/trees.h"
#include "compiler/internal/type_check.h"
#include "base/internal/rc.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/master.h"

namespace {

// The master's answer: number 0 or no answer at all (no such apply, an error
// in it, a destructed master) refuses; without a master every override is
// allowed.
bool master_valid_override(const char *file, const char *efun_name, const char *main_file) {
  // The three pushes give the order in which the apply receives its arguments, and their number
  // must match the 3 passed below.
  copy_and_push_string(file);
  copy_and_push_string(efun_name);
  copy_and_push_string(main_file);
  svalue_t *ret = safe_apply_master_ob(APPLY_VALID_OVERRIDE, 3);
  // This sentinel is compared before ret is dereferenced; a null ret then falls through to the
  // refusal below.
  if (ret == MASTER_NOT_LOADED) return true;
  return ret && !(ret->type == T_NUMBER && ret->u.number == 0);
}

}  // namespace

valid_override_hook_t hook_master_valid_override = master_valid_override;

namespace {

// Clearing both links lets callers fill in just the ones they use. gen_functional, for example,
// takes a non-null r as bound arguments.
parse_node_t *node_of(int16_t kind, int64_t v, uint16_t type) {
  parse_node_t *n = new_node();
  n->kind = kind;
  n->v.number = v;
  n->l.expr = n->r.expr = nullptr;
  n->type = type;
  return n;
}

// Returned by the rules here after an error, so the grammar still gets a node it can link into the
// tree, and used as the value of class members that were not given.
parse_node_t *mixed_zero() { return node_of(NODE_NUMBER, 0, CT_MIXED); }

// Puts the opcode in v and its operand in l, the layout gen_op_arg reads back.
parse_node_t *op_arg(int op, int64_t index, uint16_t type) {
  parse_node_t *n = node_of(NODE_OP_ARG, op, type);
  n->l.number = index;
  return n;
}

// The kind takes the low 8 bits and the index the bits above them, so index 5 is stored as 0x500
// plus the kind. gen_functional splits the two again with & 0xFF and >> 8.
parse_node_t *functional_node(int64_t index, int kind) {
  return node_of(NODE_FUNCTIONAL, (index << 8) | kind, CT_FUNCTION);
}

// The use of the object inside an enclosing functional: it can no longer be
// bound to another owner.
void mark_not_bindable() {
  if (current_function_context) current_function_context->bindable = FP_NOT_BINDABLE;
}

bool has_spread(const parse_node_t *args) {
  // In an argument list the element's own type field is a flag, not a value type: nonzero marks a
  // spread argument. The value's type is in e->v.expr->type.
  for (const parse_node_t *e = args; e; e = e->r.expr) {
    if (e->type) return true;
  }
  return false;
}

// The list ends at a 0 entry, so a caller can pass a pointer into the middle of one to search just
// the rest of it.
bool type_in(const int *list, int type) {
  for (; *list; list++) {
    if (*list == type) return true;
  }
  return false;
}

// Bound arguments of an efun pointer: the count, and under type checking the
// types of those before the first spread, with int/float promotions.
void check_efun_bound_arguments(int row, parse_node_t *args) {
  const keyword_t &k = predefs[row];
  // The first element of an argument list carries the length of the whole list in its kind.
  int count = args ? args->kind : 0;
  bool spread = has_spread(args);
  // A max_args of -1 means no upper limit. With a spread the final number of arguments is not
  // known here, so the count is let through.
  if (k.max_args != -1 && k.max_args < count && !spread) {
    yyerror("Too many arguments to %s", k.word);
    return;
  }
  if (!exact_types || k.max_args == -1) return;
  // The accepted types of the parameters lie back to back, each parameter's list closed by a 0. An
  // empty list ends the checking, as does the first spread, after which positions no longer match
  // parameters.
  const int *list = &efun_arg_types[k.arg_index];
  int argn = 1;
  for (parse_node_t *e = args; e && !e->type && *list; e = e->r.expr, argn++) {
    int t = e->v.expr->type & ~CT_MOD_MASK & 0xFFFF;
    const int *fit = nullptr;
    // The first compatible entry decides, so the order of the accepted types matters for the
    // promotions below.
    for (const int *l = list; *l; l++) {
      if (compatible_types(t, *l)) {
        fit = l;
        break;
      }
    }
    if (!fit) {
      // A promotion is made just when the argument's own type does not appear further on in the
      // list. With accepted types float, int and an int argument whose first fit is float, type_in
      // finds the int and the argument stays as it is; with float alone it is converted.
      yyerror("Bad argument %d to efun %s()", argn, k.word);
    } else if (*fit == CT_FLOAT && t == CT_INT && !type_in(fit + 1, CT_INT)) {
      e->v.expr = promote_to_float(e->v.expr);
    } else if (*fit == CT_INT && t == CT_FLOAT && !type_in(fit + 1, CT_FLOAT)) {
      e->v.expr = promote_to_int(e->v.expr);
    }
    while (*list) list++;
    // The inner loop stopped on the closing 0; one more step reaches the next parameter's list,
    // keeping list in line with argn.
    list++;
  }
}

// "/" + name with a final ".c" or ".lpc" removed.
std::string file_without_extension(const char *name) {
  // A null name is treated as empty, which leaves just the slash.
  return without_source_extension(std::string("/") + (name ? name : ""));
}

}  // namespace

// ------------------------------------------------------------ efun overrides

void check_valid_override(const char *efun_name) {
  if (!g_compile.vm_context || !hook_master_valid_override) return;
  std::string file = file_without_extension(current_file);
  const char *main_name = g_compile.filename ? g_compile.filename : "";
  // The name "<function>" is passed on unchanged. Other names get a slash but keep their
  // extension, so "a/b.c" becomes "/a/b.c" here, while as the current file it would be passed as
  // "/a/b".
  std::string main_file =
      std::strcmp(main_name, "<function>") == 0 ? main_name : std::string("/") + main_name;
  if (!hook_master_valid_override(file.c_str(), efun_name, main_file.c_str())) {
    yyerror("Invalid simulated efunction override");
  }
}

// ---------------------------------------------------------- pointers

parse_node_t *rule_functional_ref(ident_hash_elem_t *ihe) {
  // A name can have several meanings at once, with -1 marking an absent one. The tests run from
  // local through global, function and simulated efun to efun, and the first meaning found wins,
  // so their order is the shadowing rule.
  if (ihe->dn.local_num != -1) {
    yyerror("Illegal to use local variable in a functional.");
    return mixed_zero();
  }
  if (ihe->dn.global_num != -1) {
    variable_t *var = global_variable(ihe->dn.global_num);
    // The error does not stop the rule: the functional is still built, so parsing continues with a
    // usable node.
    if (var->type & MOD_HIDDEN) yyerror("Illegal to use private variable '%s'", ihe->name);
    mark_not_bindable();
    // A global becomes a functional without parameters whose body is a single F_GLOBAL read. It
    // depends on this object's variables, hence the not-bindable bit on it and on the enclosing
    // functional.
    parse_node_t *n = functional_node(0, FP_FUNCTIONAL | FP_NOT_BINDABLE);
    n->l.expr = op_arg(F_GLOBAL, ihe->dn.global_num, var->type & ~CT_MOD_MASK);
    return n;
  }
  if (ihe->dn.function_num != -1) {
    mark_not_bindable();
    return functional_node(ihe->dn.function_num, FP_LOCAL);
  }
  if (ihe->dn.simul_num != -1) {
    mark_not_bindable();
    return functional_node(ihe->dn.simul_num, FP_SIMUL);
  }
  // An efun does not belong to the object, so unlike the cases above this leaves the enclosing
  // functional bindable.
  if (ihe->dn.efun_num != -1) return functional_node(ihe->dn.efun_num, FP_EFUN);
  yyerror("Unknown function '%s' in functional", ihe->name ? ihe->name : "?");
  return mixed_zero();
}

parse_node_t *rule_functional_efun(int row) {
  if (row < 0) return mixed_zero();
  return functional_node(row, FP_EFUN);
}

parse_node_t *rule_primary_expr_functional_2(parse_node_t *ref, parse_node_t *args) {
  // After an error ref is a plain number node; it is handed back untouched so that no second error
  // follows from it.
  if (ref->kind != NODE_FUNCTIONAL || !args) return ref;
  int kind = (int)(ref->v.number & FP_MASK);
  if (kind == FP_FUNCTIONAL) {
    yyerror("Can't give parameters to functional.");
    return ref;
  }
  if (kind == FP_EFUN) check_efun_bound_arguments((int)(ref->v.number >> 8), args);
  // The list hangs on r, where gen_functional finds it and packs the values into an aggregate
  // before the constructor.
  ref->r.expr = args;
  return ref;
}

parse_node_t *rule_functional_expr(parse_node_t *expr) {
  function_context_t *fc = current_function_context;
  parse_node_t *n;
  // This error path still runs through the pop below; returning early would leave the functional's
  // context open.
  if (fc && fc->num_locals > 0) {
    yyerror("Illegal to use local variable in functional.");
    n = mixed_zero();
  } else {
    if (expr->kind == NODE_STRING) {
      yywarn("Function pointer returning string constant is NOT a function call");
    }
    // Without a context the functional counts as having no parameters and being bindable.
    int params = fc ? fc->num_parameters : 0;
    int bindable = fc ? fc->bindable : 0;
    n = functional_node(params, FP_FUNCTIONAL | bindable);
    n->l.expr = expr;
    // The captured values become the bound arguments, an expression list
    // whose first element carries the count and the last element.
    parse_node_t *values = fc ? fc->values_list : nullptr;
    // Captures and parameters share the pointer's one-byte argument count.
    if (values && params + values->kind > 255) yyerror("only 255 parameters allowed.");
    // values_list is a head node that holds no value: kind is the count, r the first capture, l
    // the last. The head is dropped, so its count and last link move to the first element. With
    // two captures the first element gets kind 2 and an l pointing to the second.
    if (values && values->kind > 0) {
      parse_node_t *first = values->r.expr;
      first->kind = values->kind;
      first->l.expr = values->l.expr;
      n->r.expr = first;
    }
  }
  // The flag has to be read before the pop, while fc is still open, and passed on after it, when
  // current_function_context is the enclosing one. That is how the restriction spreads outward
  // through nested functionals.
  bool not_bindable = fc && fc->bindable;
  pop_function_context();
  if (not_bindable) mark_not_bindable();
  return n;
}

function_context_t *rule_dollar_start() {
  function_context_t *fc = current_function_context;
  // The context is stepped out of, not popped: fc keeps its captures, and rule_dollar_capture puts
  // it back.
  if (fc) current_function_context = fc->parent;
  return fc;
}

parse_node_t *rule_dollar_capture(function_context_t *fc, parse_node_t *expr) {
  // The context is restored before any test, so the early return leaves it in place too. A
  // negative num_parameters is the mark rule_lambda_return_type sets for an anonymous function,
  // for which nothing is captured.
  current_function_context = fc;
  if (!fc || fc->num_parameters < 0) return mixed_zero();
  parse_node_t *list = fc->values_list;
  parse_node_t *e = new_node_no_line();
  e->kind = 0;
  e->type = 0;  // not a spread
  e->v.expr = expr;
  e->l.expr = e->r.expr = nullptr;
  // Appends behind the last element, then moves the tail link. For the first capture to land in
  // the head's r, the head's l must start out pointing at the head itself.
  list->l.expr->r.expr = e;
  list->l.expr = e;
  // The position is the count before this capture, so captures read slots 0, 1, 2 and so on. This
  // matches the functional's frame, where bound values come before the arguments.
  int position = list->kind++;
  return op_arg(F_LOCAL, position, expr->type);
}

// ---------------------------------------------------------- anonymous functions

namespace {

// The enclosing function's locals lose (hide) or regain their meaning.
void set_locals_visible(local_info_t *frame, int count, bool visible) {
  // sem_value moves just when local_num changes between -1 and a slot, so a name found twice in
  // the frame counts once. If entries 0 and 2 share a name, showing them raises sem_value at entry
  // 0, and local_num ends up as entry 2's slot, the inner declaration.
  for (int i = 0; i < count; i++) {
    ident_hash_elem_t *ihe = frame[i].ihe;
    if (visible) {
      if (ihe->dn.local_num == -1) ihe->sem_value++;
      ihe->dn.local_num = (int16_t)frame[i].runtime_index;
    } else if (ihe->dn.local_num != -1) {
      ihe->sem_value--;
      ihe->dn.local_num = -1;
    }
  }
}

}  // namespace

func_block_t rule_lambda_return_type(int type) {
  func_block_t saved = {};
  // A wrong type is reported, but the frame is opened all the same, so the closing rules need no
  // special case. opened then makes the final result the mixed zero.
  saved.opened = type == CT_FUNCTION;
  if (!saved.opened) yyerror("Reserved type name unexpected.");
  saved.num_local = current_number_of_locals;
  saved.max_num_locals = max_num_locals;
  saved.context = context;
  saved.save_current_type = current_type;
  saved.save_exact_types = exact_types;
  saved.saved_locals = locals_ptr;
  saved.saved_types = type_of_locals_ptr;

  // This must run while locals_ptr and the count still describe the enclosing frame; both are
  // replaced just below.
  set_locals_visible(locals_ptr, current_number_of_locals, false);
  // A frame of its own, as large as a function's; the arena releases it
  // with the compile.
  locals_ptr = reinterpret_cast<local_info_t *>(
      scratch_raw_allocate(sizeof(local_info_t) * MAX_LOCAL_SLOTS, alignof(local_info_t)));
  type_of_locals_ptr = reinterpret_cast<uint16_t *>(
      scratch_raw_allocate(sizeof(uint16_t) * MAX_LOCAL_SLOTS, alignof(uint16_t)));
  current_number_of_locals = 0;
  max_num_locals = 0;

  int depth = last_function_context;
  push_function_context();
  // The push may leave the depth unchanged. Recording whether it took effect keeps the -1 mark off
  // the enclosing context and stops a later pop from removing a context that was not opened here.
  saved.pushed = last_function_context != depth;
  if (saved.pushed) current_function_context->num_parameters = -1;
  exact_types = CT_MIXED;
  context = 0;
  return saved;
}

parse_node_t *rule_primary_expr_anon_func(func_block_t saved, argument_t args, decl_t body) {
  if (args.flags & ARG_IS_VARARGS) yyerror("Anonymous varargs functions aren't implemented");
  parse_node_t *code = body.node;
  // Follows the right links of the statement chain to its last statement. Unless that is a return,
  // an implicit one is added, so the generated body cannot run past its end; an empty body becomes
  // just the implicit return.
  parse_node_t *last = code;
  while (last && last->kind == NODE_SEQ && last->r.expr) last = last->r.expr;
  if (!last || last->kind != NODE_RETURN) {
    code = code ? make_seq(code, rule_implicit_return()) : rule_implicit_return();
  }
  // Read before rule_lambda_abandoned pops the context. If no context was pushed, the current one
  // belongs to the enclosing code and is not consulted.
  bool bindable = !(saved.pushed && current_function_context->bindable);

  // Bit 0x10000 means not bindable and the low byte is the number of arguments, so two arguments
  // in a non-bindable function give 0x10002. The code generator reads both parts back.
  parse_node_t *n = node_of(NODE_ANON_FUNC, args.num_arg | (bindable ? 0 : 0x10000), CT_FUNCTION);
  // l holds the slots beyond the parameters: a maximum of 5 with 2 arguments gives 3. It has to be
  // computed before the restore below overwrites max_num_locals.
  n->l.number = max_num_locals - args.num_arg;
  n->r.expr = code;
  // The generator writes the argument and local counts as single bytes.
  if (max_num_locals > 255) yyerror("Too many local variables");

  rule_lambda_abandoned(saved);
  if (!bindable) mark_not_bindable();
  return saved.opened ? n : mixed_zero();
}

void rule_lambda_abandoned(const func_block_t &saved) {
  // Runs first, while the frame pointers and the count still describe the inner function. The
  // enclosing names are made visible last, once their frame is back in place.
  free_all_local_names(true);
  locals_ptr = saved.saved_locals;
  type_of_locals_ptr = saved.saved_types;
  current_number_of_locals = saved.num_local;
  max_num_locals = saved.max_num_locals;
  context = saved.context;
  current_type = saved.save_current_type;
  exact_types = saved.save_exact_types;
  set_locals_visible(locals_ptr, current_number_of_locals, true);
  if (saved.pushed) pop_function_context();
}

// ---------------------------------------------------------------- new()

parse_node_t *rule_class_init(const char *member, parse_node_t *value) {
  // The member name rides along until the class is known; it lives in the
  // compile's scratch arena.
  parse_node_t *init = node_of(NODE_NUMBER, 0, 0);
  // The node is just a carrier for the pair of value and member name. rule_function_call_new_class
  // unpacks it, and it does not enter the generated tree.
  init->v.expr = value;
  init->l.number = (int64_t)(intptr_t)member;
  return rule_list_start(init, false);
}

parse_node_t *rule_class_init_append(parse_node_t *list, parse_node_t *init) {
  return list ? rule_list_append(list, init, false) : init;
}

parse_node_t *rule_function_call_new_class(const char *class_name, parse_node_t *inits) {
  ident_hash_elem_t *ihe = lookup_ident(class_name);
  if (!ihe || ihe->dn.class_num == -1) {
    yyerror("Undefined class '%s'", class_name);
    return mixed_zero();
  }
  int which = ihe->dn.class_num;
  uint16_t type = (uint16_t)(CT_CLASS | which);
  if (!inits) return op_arg(F_NEW_EMPTY_CLASS, which, type);

  const class_def_t &cd = area_rows<class_def_t>(AREA_CLASSES)[which];
  // One slot per member of the class; a null slot means that no value was given.
  std::vector<parse_node_t *> values(cd.size, nullptr);
  for (parse_node_t *e = inits; e; e = e->r.expr) {
    const char *member = reinterpret_cast<const char *>((intptr_t)e->v.expr->l.number);
    int index = lookup_class_member(which, member, nullptr);
    if (index < 0) continue;
    // The first value given for a member is kept and later ones are dropped after the error.
    if (values[index]) {
      yyerror("Redefinition of member '%s' in instantiation of class '%s'", member, class_name);
      continue;
    }
    // The outer v.expr leads from the list element to the carrier node, the inner one to the
    // value.
    values[index] = e->v.expr->v.expr;
  }
  // Members are evaluated in member order; those not given are 0.
  parse_node_t *pushes = nullptr;
  // For members a, b and c with just c given as 3, the values pushed are 0, 0, 3, whatever order
  // the source used.
  for (parse_node_t *v : values) {
    if (!v) v = mixed_zero();
    pushes = pushes ? make_seq(pushes, v) : v;
  }
  parse_node_t *n = make_seq(pushes, op_arg(F_NEW_CLASS, which, type));
  // The sequence node stands for the whole expression, so it has to carry the class type itself.
  n->type = type;
  return n;
}

parse_node_t *rule_function_call_new(parse_node_t *args) {
  ident_hash_elem_t *ihe = lookup_ident("clone_object");
  // A simulated efun named clone_object takes precedence over the efun, so new() goes through the
  // same override as a direct call.
  if (ihe && ihe->dn.simul_num != -1) return rule_call_defined_name(ihe, args);
  parse_node_t *call = validate_efun_call(ihe ? ihe->dn.efun_num : -1, args);
  call->type = CT_MIXED;
  return call;
}
