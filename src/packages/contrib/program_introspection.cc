// Looking into compiled programs and object variables: functions, variables
// and classes of a program, size figures per program and per variable,
// global variables read and written by name, whether a program may be
// replaced by its parent, the name replace_program left, and the owner of a
// function pointer.
#include <string>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/compiler.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/simul_efun.h"
#include "vm/internal/simulate.h"

namespace {

// Overwrites the slot without releasing it, so the caller must first free whatever it holds.
void put_number(svalue_t *slot, LPC_INT n) {
  slot->type = T_NUMBER;
  slot->subtype = 0;
  slot->u.number = n;
}

// The slot gets a reference of its own; shared must already be a shared string, since the subtype
// makes a later release treat it as one.
void put_shared_string_copy(svalue_t *slot, const char *shared) {
  slot->type = T_STRING;
  slot->subtype = STRING_SHARED;
  slot->u.string = ref_string(shared);
}

// The value on top of the stack replaces the nargs arguments below it.
void replace_args_with_top(int nargs) {
  // The top value is moved, not copied, so its reference count stays as it was. The arguments are
  // released just here, after the result is built, because they may be what keeps the program
  // being read alive.
  svalue_t top = *sp--;
  pop_n_elems(nargs);
  *++sp = top;
}

// A new array, held on the stack while it is filled so that an error
// releases it.
array_t *pushed_array(array_t *vec) {
  push_refed_array(vec);
  return vec;
}

// push_mapping adds a reference to the one the allocation made; dropping one leaves the stack slot
// as sole owner. The returned pointer is therefore good only while that slot stands.
mapping_t *pushed_mapping(int size) {
  mapping_t *m = allocate_mapping(size);
  push_mapping(m);
  m->ref--;
  return m;
}

void put_string(svalue_t *slot, const std::string &s) {
  put_malloced_string(slot, new_counted_string(s.data(), s.size()));
}

// An array of n slots, refused beyond "maximum array size".
array_t *sized_array(long n) {
  // Checked as a long, before the cast to int can cut a large count down to one that looks valid.
  if (n < 0 || n > CONFIG_INT(CFG_MAX_ARRAY_SIZE)) error("Illegal array size.\n");
  return allocate_array(static_cast<int>(n));
}

// The key may already be present, so the old value is released before put_number overwrites it.
void set_number(mapping_t *m, const char *key, LPC_INT n) {
  svalue_t *slot = find_for_insert_text(m, key);
  int_free_svalue(slot);
  put_number(slot, n);
}

// Every variable of prog in storage order: the inherited ones first, in
// inherit order, then its own.
template <typename F>
void each_variable(const program_t *prog, F &&fn) {
  // Callers count along with this order to find a variable's slot in an object, so it must stay
  // the same as the storage layout.
  for (int i = 0; i < prog->num_inherited; i++) each_variable(prog->inherit[i].prog, fn);
  for (int i = 0; i < prog->num_variables_defined; i++) fn(prog, i);
}

// Inherited functions take the indexes below last_inherited and the program's own follow: 10
// inherited and 4 own make 14, the own ones at 10 to 13.
int num_total_functions(const program_t *p) { return p->last_inherited + p->num_functions_defined; }

// Estimated bytes of a value's share: its block divided among the
// references to it, plus the slot itself.
int value_depth;

LPC_INT share_of(const svalue_t *v);

// A count of 0 is treated as 1 to avoid dividing by zero. A block of 100 bytes with 3 references
// gives 33 + 16 = 49.
LPC_INT divided(LPC_INT bytes, uint32_t refs) { return bytes / (refs ? refs : 1) + 16; }

LPC_INT share_of(const svalue_t *v) {
  // Ends the recursion for a container that holds itself: values entered at depth 0 to 100 are
  // measured, and deeper ones add nothing.
  if (value_depth > 100) return 0;
  // Lowers the depth on each way out of the switch, so siblings are measured from the same level.
  struct Depth {
    Depth() { value_depth++; }
    ~Depth() { value_depth--; }
  } depth;
  switch (v->type) {
    case T_STRING:
      // A counted string of length 10 with 5 references costs 35 / 5 + 16 = 23; other strings are
      // charged for the slot alone.
      if (v->subtype & STRING_COUNTED)
        return divided(static_cast<LPC_INT>(svalue_strlen(v)) + 25, COUNTED_REF(v->u.string));
      return 16;
    case T_ARRAY:
    case T_CLASS: {
      // An array of three numbers sums to 24 + 3 * 16 = 72, which gives 88 with one reference and
      // 52 with two.
      LPC_INT sum = 24;
      for (int i = 0; i < v->u.arr->size; i++) sum += share_of(&v->u.arr->item[i]);
      return divided(sum, v->u.arr->ref);
    }
    case T_MAPPING: {
      const mapping_t *m = v->u.map;
      LPC_INT sum = 48;
      // table_size is the index of the last bucket, not the number of buckets, hence <=.
      for (uint32_t b = 0; b <= m->table_size; b++)
        for (mapping_node_s *n = m->table[b]; n; n = n->next)
          sum += 8 + share_of(&n->values[0]) + share_of(&n->values[1]);
      return divided(sum, m->ref);
    }
    case T_FUNCTION: {
      const funptr_t *fp = v->u.fp;
      LPC_INT base = 32;
      // The bound arguments are a bare array, so a temporary value is wrapped around them for
      // share_of. It borrows the array: no reference is taken and none is released.
      if (fp->hdr.args) {
        svalue_t args;
        args.type = T_ARRAY;
        args.subtype = 0;
        args.u.arr = fp->hdr.args;
        base = share_of(&args) + 16;
      }
      int kind = fp->hdr.type;
      LPC_INT extra = kind == FP_FUNCTIONAL || kind == 0x45 ? 24
                      : kind == 0x42                        ? 16
                      : kind == FP_EFUN || kind == FP_SIMUL ? 2
                                                            : 0;
      return divided(base + extra, fp->hdr.ref);
    }
    case T_BUFFER:
      return divided(static_cast<LPC_INT>(v->u.buf->size) + 11, v->u.buf->ref);
    default:
      return 16;
  }
}

// Where fetch_variable and store_variable find a variable by name.
struct variable_ref_t {
  int index = -1;      // among the object's variables
  // Access bits left after narrowing by the inherits on the way; 0 when there are none.
  uint16_t visibility = 0;
};

// Searches prog (inherits first) for the variable whose name is the shared
// string name; base counts the variables before prog's.  An inherit's
// access modifiers narrow those of its variables.
bool find_variable(const program_t *prog, const char *name, int base, uint16_t narrow,
                   variable_ref_t *out) {
  for (int i = 0; i < prog->num_inherited; i++) {
    const inherit_t &inh = prog->inherit[i];
    uint16_t mods = inh.type_mod & DECL_ACCESS;
    // When both carry access bits the smaller value wins, as it is taken to be the stricter; when
    // one is 0 the other applies, so a missing modifier does not loosen anything.
    uint16_t inner = narrow && mods ? (narrow < mods ? narrow : mods) : (narrow | mods);
    // The first match ends the search, so a variable in an inherit is found before one of the same
    // name defined in prog itself.
    if (find_variable(inh.prog, name, base + inh.variable_index_offset, inner, out)) return true;
  }
  // The program's own variables are stored after the inherited ones: with 5 in total and 2 defined
  // here, the second own variable has index base + 3 + 1.
  int own = prog->num_variables_total - prog->num_variables_defined;
  for (int i = 0; i < prog->num_variables_defined; i++) {
    // Comparing pointers is enough because both names are shared strings; a name that did not come
    // from the shared table would fail to match.
    if (prog->variable_table[i] != name) continue;
    uint16_t vis = prog->variable_types[i] & DECL_ACCESS;
    if (narrow && vis && narrow < vis) vis = narrow;
    out->index = base + own + i;
    out->visibility = vis;
    return true;
  }
  return false;
}

// Returns the variable's slot inside ob itself, so a write through it changes the object, and a
// reader must copy the value before ob can be released.
svalue_t *visible_variable(const char *name, object_t *ob) {
  // The lookup adds nothing to the table. A name that is not there cannot belong to a variable, so
  // null counts as not found.
  const char *shared = findstring(name);
  variable_ref_t ref;
  // Private variables are reachable when ob is the current object. From elsewhere they raise the
  // same error as a missing name.
  if (!shared || !ob->prog || !find_variable(ob->prog, shared, 0, 0, &ref) ||
      (ob != current_object && (ref.visibility & DECL_PRIVATE))) {
    error("Variable named '%s' does not exist or is not visible!\n", name);
  }
  return &ob->variables[ref.index];
}

}  // namespace

// Lists the functions of an object's program. Bit 2 of the flags limits the list to functions the
// program defines itself; bit 1 replaces each name with an array of name, argument count, return
// type and argument types.
void f_functions() {
  int flags = static_cast<int>(sp->u.number);
  program_t *prog = sp[-1].u.ob->prog;
  int first = flags & 2 ? prog->last_inherited : 0;
  int count = flags & 2 ? prog->num_functions_defined : num_total_functions(prog);
  // A last own function whose name starts with '#' is left out. It holds the highest index in both
  // ranges, so lowering the count is enough to hide it.
  if (prog->num_functions_defined &&
      prog->function_table[prog->num_functions_defined - 1].funcname[0] == '#')
    count--;
  array_t *vec = pushed_array(sized_array(count));
  for (int i = 0; i < count; i++) {
    const program_t *owner = nullptr;
    // owner receives the program that defines the function. The type tables below must be read
    // from it, as prog may merely inherit the function.
    const function_t *fun = find_func_entry(prog, first + i, &owner);
    svalue_t *slot = &vec->item[i];
    if (!(flags & 1)) {
      put_shared_string_copy(slot, fun->funcname);
      continue;
    }
    // Two arguments make 5 slots, with the argument types at 3 and 4. The array is attached to vec
    // before it is filled, so an error midway releases both.
    array_t *info = sized_array(fun->num_arg + 3);
    slot->type = T_ARRAY;
    slot->u.arr = info;
    put_shared_string_copy(&info->item[0], fun->funcname);
    put_number(&info->item[1], fun->num_arg);
    put_string(&info->item[2], get_type_name(fun->type));
    // The position in the owner's function table also indexes type_start, where 0xFFFF marks a
    // function without recorded argument types.
    int row = static_cast<int>(fun - owner->function_table);
    uint16_t start = owner->type_start ? owner->type_start[row] : 0xFFFF;
    for (int a = 0; a < fun->num_arg; a++) {
      if (start == 0xFFFF || !owner->argument_types) continue;  // 0: no recorded types
      put_string(&info->item[3 + a], get_type_name(owner->argument_types[start + a]));
    }
  }
  replace_args_with_top(2);
}

// Lists variable names, or pairs of name and type when the flag is set, in storage order with
// inherited variables first.
void f_variables() {
  int flag = static_cast<int>(sp->u.number);
  program_t *prog = sp[-1].u.ob->prog;
  array_t *vec = pushed_array(sized_array(prog->num_variables_total));
  int k = 0;
  each_variable(prog, [&](const program_t *p, int i) {
    // Keeps the walk inside the array, which was sized from num_variables_total and not from the
    // walk itself.
    if (k >= vec->size) return;
    svalue_t *slot = &vec->item[k++];
    if (!flag) {
      put_shared_string_copy(slot, p->variable_table[i]);
      return;
    }
    array_t *pair = allocate_array(2);
    slot->type = T_ARRAY;
    slot->u.arr = pair;
    put_shared_string_copy(&pair->item[0], p->variable_table[i]);
    put_string(&pair->item[1], get_type_name(p->variable_types[i]));
  });
  replace_args_with_top(2);
}

void f_classes() {
  int flag = static_cast<int>(sp->u.number);
  program_t *prog = sp[-1].u.ob->prog;
  array_t *vec = pushed_array(sized_array(prog->num_classes));
  for (int c = 0; c < prog->num_classes; c++) {
    // Names are stored as indexes into the program's strings, and a class's members lie next to
    // each other in class_members, starting at def.index.
    const class_def_t &def = prog->classes[c];
    const char *name = prog->strings[def.classname];
    if (!flag) {
      put_shared_string_copy(&vec->item[c], name);
      continue;
    }
    // A class with two members gives 3 slots: the class name, then one pair of name and type for
    // each member.
    array_t *info = sized_array(1 + def.size);
    vec->item[c].type = T_ARRAY;
    vec->item[c].u.arr = info;
    put_shared_string_copy(&info->item[0], name);
    for (int m = 0; m < def.size; m++) {
      const class_member_entry_t &member = prog->class_members[def.index + m];
      array_t *pair = allocate_array(2);
      info->item[1 + m].type = T_ARRAY;
      info->item[1 + m].u.arr = pair;
      put_shared_string_copy(&pair->item[0], prog->strings[member.membername]);
      put_string(&pair->item[1], get_type_name(member.type));
    }
  }
  replace_args_with_top(2);
}

void f_num_classes() {
  // Read before the object is released, since its program may go with it.
  int n = sp->u.ob->prog->num_classes;
  free_object(&sp->u.ob, "f_num_classes");
  put_number(sp, n);
}

// Adds up size figures for the program of one object or, without an argument, for those of the
// objects in obj_list. Clones are skipped in both cases, because they share the program of the
// object they were cloned from; asking about a clone yields zeros.
void f_program_info() {
  LPC_INT header = 0, code = 0, functions = 0, strings = 0, vars = 0, classes = 0, inherits = 0,
          saved_types = 0, total = 0;
  auto add = [&](const program_t *p) {
    header += sizeof(program_t);
    code += p->program_size;
    // Own functions count as full records, and each callable entry, inherited ones included, adds
    // 2 bytes: 10 inherited and 4 own add 28.
    functions += p->num_functions_defined * static_cast<LPC_INT>(sizeof(function_t)) +
                 num_total_functions(p) * 2;
    strings += p->num_strings * static_cast<LPC_INT>(sizeof(char *));
    vars += p->num_variables_defined * static_cast<LPC_INT>(sizeof(char *) + 2);
    int members = 0;
    for (int c = 0; c < p->num_classes; c++) members += p->classes[c].size;
    classes += p->num_classes * 8 + members * 4;
    inherits += p->num_inherited * static_cast<LPC_INT>(sizeof(inherit_t));
    // One type for each function's return value, plus its arguments where types were recorded.
    // Three functions, one of them with 2 typed arguments, make 5 types, or 10 bytes.
    LPC_INT typed = p->num_functions_defined;
    if (p->type_start) {
      for (int f = 0; f < p->num_functions_defined; f++)
        if (p->type_start[f] != 0xFFFF) typed += p->function_table[f].num_arg;
    }
    saved_types += 2 * typed;
    total += p->total_size;
  };
  if (st_num_arg == 1) {
    object_t *ob = sp->u.ob;
    if (!(ob->flags & O_CLONE) && ob->prog) add(ob->prog);
  } else {
    for (object_t *ob = obj_list; ob; ob = ob->next_all)
      if (!(ob->flags & O_CLONE) && ob->prog) add(ob->prog);
  }
  // The arguments go first, so the mapping pushed next lands in their place as the result.
  pop_n_elems(st_num_arg);
  mapping_t *m = pushed_mapping(9);
  set_number(m, "header size", header);
  set_number(m, "code size", code);
  set_number(m, "function size", functions);
  set_number(m, "string size", strings);
  set_number(m, "var size", vars);
  set_number(m, "class size", classes);
  set_number(m, "inherit size", inherits);
  set_number(m, "saved type size", saved_types);
  set_number(m, "total size", total);
}

// Builds a mapping from program file name to a mapping from variable name to estimated bytes.
// Clones are included here, as they have variables of their own, and their figures add up under
// the shared file name.
void f_memory_summary() {
  mapping_t *result = pushed_mapping(8);
  for (object_t *ob = obj_list; ob; ob = ob->next_all) {
    if (!ob->prog) continue;
    svalue_t *entry = find_for_insert_shared(result, ob->prog->filename);
    // The first object met for a file name finds a fresh slot and gives it an inner mapping; later
    // ones add to it.
    if (entry->type != T_MAPPING) {
      int_free_svalue(entry);
      entry->type = T_MAPPING;
      entry->subtype = 0;
      entry->u.map = allocate_mapping(8);
    }
    mapping_t *per_var = entry->u.map;
    // k follows the order of each_variable, which matches the layout of ob->variables.
    int k = 0;
    each_variable(ob->prog, [&](const program_t *p, int i) {
      svalue_t *figure = find_for_insert_shared(per_var, p->variable_table[i]);
      // Variables with the same name in different inherits share one entry, so the earlier sum is
      // read before the slot is overwritten: two objects each holding a number there give 16 + 16
      // = 32.
      LPC_INT before = figure->type == T_NUMBER ? figure->u.number : 0;
      value_depth = 0;
      LPC_INT share = share_of(&ob->variables[k++]);
      int_free_svalue(figure);
      put_number(figure, before + share);
    });
  }
}

void f_fetch_variable() {
  object_t *ob = st_num_arg == 2 ? sp->u.ob : current_object;
  svalue_t *name = sp - st_num_arg + 1;
  svalue_t *var = visible_variable(c_string_arg(name, 1, "fetch_variable"), ob);
  svalue_t value;
  // The copy takes its own reference before the arguments are popped, since popping may release
  // the object that holds the variable.
  assign_svalue_no_free(&value, var);
  pop_n_elems(st_num_arg);
  *++sp = value;
}

void f_store_variable() {
  svalue_t *arg = sp - st_num_arg + 1;
  object_t *ob = st_num_arg == 3 ? arg[2].u.ob : current_object;
  svalue_t *var = visible_variable(c_string_arg(&arg[0], 1, "store_variable"), ob);
  // Releases the variable's old value and stores a copy; the argument keeps its own reference,
  // which the pop then drops.
  assign_svalue(var, &arg[1]);
  pop_n_elems(st_num_arg);
}

// Answers 1 when the program defines no function of its own beyond the ignored ones, and 0
// otherwise.
void f_replaceable() {
  array_t *names = st_num_arg == 2 ? sp->u.arr : nullptr;
  // The names are compared as C strings.
  if (names) c_string_items(names, 2, "replaceable");
  object_t *ob = (sp - st_num_arg + 1)->u.ob;
  program_t *prog = ob->prog;
  int result = 1;
  if (ob == simul_efun_ob || !prog || prog->func_ref) {
    result = 0;
  } else {
    for (int i = prog->last_inherited; i < num_total_functions(prog) && result; i++) {
      // Entries in the own range with one of these flags do not count as functions defined here.
      if (prog->function_flags[i] & (FUNC_ALIAS | FUNC_INHERITED | FUNC_UNDEFINED | FUNC_PROTOTYPE))
        continue;
      // function_table holds own functions only, so the index is shifted: 12 with last_inherited
      // 10 is row 2.
      const char *name = prog->function_table[i - prog->last_inherited].funcname;
      bool ignored = !strcmp(name, "create") || !strcmp(name, "#global_init#");
      // Names given by the caller extend the two built-in exceptions; items that are not strings
      // are passed over.
      for (int k = 0; names && !ignored && k < names->size; k++)
        ignored = names->item[k].type == T_STRING && !strcmp(names->item[k].u.string, name);
      if (!ignored) result = 0;
    }
  }
  pop_n_elems(st_num_arg);
  push_number(result);
}

void f_query_replaced_program() {
  object_t *ob = st_num_arg ? sp->u.ob : current_object;
  const char *name = ob ? ob->replaced_program : nullptr;
  std::string result;
  // Copied into result before the pop, which may release the object holding the name. The marker
  // "<function>" is returned as it is, while other names get a leading slash.
  if (name) result = strcmp(name, "<function>") == 0 ? name : std::string("/") + name;
  pop_n_elems(st_num_arg);
  if (!name) {
    push_number(0);
    return;
  }
  push_malloced_string(new_counted_string(result.data(), result.size()));
}

void f_function_owner() {
  object_t *owner = sp->u.fp->hdr.owner;
  if (owner && (owner->flags & O_DESTRUCTED)) owner = nullptr;
  // Popping the function pointer may drop the last reference to its owner, so one is taken first.
  if (owner) add_ref(owner, "f_function_owner");
  pop_stack();
  if (owner) {
    // The slot takes over the reference taken above, so it is filled by hand without adding
    // another.
    sp++;
    sp->type = T_OBJECT;
    sp->subtype = 0;
    sp->u.ob = owner;
  } else {
    push_number(0);
  }
}
