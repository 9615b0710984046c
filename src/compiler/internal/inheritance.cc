// Inheritance: the inherit statement merges an inherited program's classes,
// variables and functions into the compile and chains its initialiser;
// calls qualified by an inherit; the overload warnings.
#include "compiler/internal/inheritance.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/internal/stralloc.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/grammar_rules.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/trees.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/master.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/simulate.h"

namespace {

// One overload warning waiting for the end of the compile.
struct ovlwarn_s {
  ovlwarn_s *next;
  const char *func;  // the function's shared name, not owned
  std::string warn;
};
// Newest entry first, since record_overload_warning pushes at the head. The list outlives a single
// call, so either issue_overload_warnings or discard_overload_warnings has to empty it before
// another compile adds to it.
ovlwarn_s *overload_warnings;

// Of two modifier words the more restrictive access (the numerically lower
// access bits) is kept; every other bit of both is kept.
int combine_access(int a, int b) {
  // A word with no access bit counts as 0 and would win the comparison. That is why
  // rule_inheritence adds MOD_PUBLIC to a bare statement before its modifiers come here.
  int aa = a & MOD_ACCESS_MASK, ba = b & MOD_ACCESS_MASK;
  return ((a | b) & ~MOD_ACCESS_MASK) | (aa < ba ? aa : ba);
}

// What was private in an inherited program stays invisible to the
// inheriting code but remains callable inside the inherited code.
int private_to_hidden(int flags) {
  if (flags & MOD_PRIVATE) flags = (flags & ~(MOD_PRIVATE | MOD_HIDDEN)) | MOD_HIDDEN;
  return flags;
}

// Looks at the last row alone, so the initialiser has to be the last function a program defines.
// The count is tested first because a program without functions has no last row.
bool has_global_init(const program_t *prog) {
  return prog->num_functions_defined &&
         std::strcmp(prog->function_table[prog->num_functions_defined - 1].funcname,
                     "#global_init#") == 0;
}

// Runtime slots prog contributes to an inheriting program (its initialiser
// is not one of them: the inheritor calls it from its own).
int inherited_slots(const program_t *prog) {
  // With last_inherited 10 and 4 functions defined, the last being the initialiser, this gives 13:
  // slots 0 to 12 are merged, and slot 13 is left for chain_global_init.
  return prog->last_inherited + prog->num_functions_defined - (has_global_init(prog) ? 1 : 0);
}

// Gives a definition a home outside AREA_FUNCTION_DEFS so that it can hang from another one's
// next. The copy keeps def.next, so whatever was chained behind it stays reachable.
compiler_temp_t *copy_of(const compiler_temp_t &def) {
  auto *copy = static_cast<compiler_temp_t *>(std::malloc(sizeof(compiler_temp_t)));
  if (!copy) throw std::bad_alloc();
  *copy = def;
  return copy;
}

// old.offset is read as a row of AREA_INHERITS, which holds just for inherited entries; enter_slot
// checks that first and calls this before it overwrites the entry. A sample text: "f() inherited
// from both /b.c (via /c.c) and /a.c; using the definition in /c.c."
void record_overload_warning(const char *name, program_t *via, program_t *def_prog,
                             const compiler_temp_t &old) {
  std::string text = std::string(name) + "() inherited from both /" + def_prog->filename;
  if (via != def_prog) text += std::string(" (via /") + via->filename + ")";
  text += std::string(" and /") + old.prog->filename;
  program_t *old_via = area_rows<inherit_t>(AREA_INHERITS)[old.offset].prog;
  if (old_via != old.prog) text += std::string(" (via /") + old_via->filename + ")";
  text += std::string("; using the definition in /") + via->filename + ".";
  overload_warnings = new ovlwarn_s{overload_warnings, name, std::move(text)};
}

// Enters runtime slot s of prog, inherited through inherit row `inherit_num`
// with the statement's modifiers `mods`.
void enter_slot(program_t *prog, int s, int inherit_num, int mods) {
  uint16_t word = prog->function_flags[s];
  // An alias word holds another slot's number in its low 15 bits instead of modifiers. The
  // modifiers come from that slot, and FN_ALIAS is put back because the choice of definition below
  // depends on it.
  if (word & FN_ALIAS) word = prog->function_flags[word & 0x7FFF] | FN_ALIAS;
  program_t *def_prog;
  int row;
  get_function_at_index(prog, s, &def_prog, &row);
  function_t *func = &def_prog->function_table[row];
  // Private becomes hidden before the statement's modifiers are merged in. In the other order, a
  // function made private by this very inherit statement would be hidden from the inheriting file
  // as well.
  int flags = combine_access(private_to_hidden(word), mods);
  // The same statement modifiers go to functions and variables, so MOD_NOSAVE is taken out here
  // and FN_VARARGS in copy_variables.
  flags = (flags | FN_INHERITED) & ~MOD_NOSAVE;

  compiler_temp_t slot{};
  slot.flags = (uint16_t)flags;
  // For an inherited entry, offset is the inherit row and function_index_offset the slot inside
  // that inherited program, not a slot of the program being compiled.
  slot.offset = (uint16_t)inherit_num;
  slot.function_index_offset = (uint16_t)s;
  slot.prog = def_prog;
  slot.func = func;

  ident_hash_elem_t *ihe = find_or_add_ident(func->funcname, 1);
  if (ihe->dn.function_num == -1) {
    int num = next_function_def_number();
    // Without a free number the slot is left out; neither sem_value nor function_num has been
    // touched yet, so the identifier stays consistent.
    if (num < 0) return;
    std::memcpy(area_grow(AREA_FUNCTION_DEFS, sizeof slot), &slot, sizeof slot);
    // sem_value counts the meanings in dn, so it goes up just when function_num leaves -1, not
    // when a later definition joins the chain.
    ihe->sem_value++;
    ihe->dn.function_num = (int16_t)num;
    return;
  }

  compiler_temp_t *e = function_def(ihe->dn.function_num);
  int f = e->flags;
  constexpr int kNoBody = FN_UNDEFINED | FN_PROTOTYPE;
  // A default argument's hidden function (nomask, its name unique to one
  // compile) reached again through a second path to its program is the same
  // definition, not a redefinition; the warnings belong to the function
  // that owns the default.
  bool same_hidden = func->funcname[0] == '#' && e->prog == def_prog && e->func == func;
  // Two complete definitions must meet for this error; an alias or a bare prototype on either side
  // is let through. The merge below still runs after the error.
  if ((f & MOD_NOMASK) && !((f | word) & (FN_ALIAS | kNoBody)) && !same_hidden) {
    yyerror("Illegal to redefine 'nomask' function '%s'.", func->funcname);
  }
  bool e_inherited = f & FN_INHERITED;
  // Decides whether the new slot becomes the head of the name's chain. If a.c brings a body for f
  // and b.c, inherited later, just a prototype, a.c's body stays at the head; if b.c has a body
  // too, b.c's takes over.
  bool replace;
  if (word & FN_ALIAS) {
    replace = f & FN_ALIAS;
  } else if (f & FN_ALIAS) {
    // A real entry takes the place of an alias even when it has no body.
    replace = true;
  } else if (word & kNoBody) {
    replace = (f & kNoBody) && e_inherited;
  } else {
    // The file's own complete definition overrides the inherited one.
    replace = e_inherited || (f & kNoBody);
  }

  if (!replace) {
    // The losing slot goes second in the chain, right behind the head, so it is still recorded
    // under the name.
    slot.next = e->next;
    e->next = copy_of(slot);
    return;
  }
  constexpr int kPlain = FN_ALIAS | MOD_PRIVATE | MOD_HIDDEN | kNoBody;
  if ((pragmas & PRAGMA_WARNINGS) && !((f | word) & kPlain) && e_inherited && !same_hidden) {
    record_overload_warning(func->funcname, prog, def_prog, *e);
  }
  // A null prog marks an entry of the file itself. This must come before *e is overwritten,
  // because function_row works from the old entry.
  if (!e->prog && (f & kNoBody)) {
    // The file's prototype gives its row up to the inherited body.
    function_row(e)->address = 0xFFFFFFFF;
  }
  // The old head moves to the heap and the new one takes over its row, so dn.function_num stays
  // valid. A chain A, B that receives C becomes C, A, B.
  slot.next = copy_of(*e);
  *e = slot;
}

// Adds the call of prog's initialiser (through inherit row inherit_num) to
// this program's initialiser.
void chain_global_init(program_t *prog, int inherit_num) {
  // The call is added behind what TREE_INIT already holds, so inherited initialisers run in the
  // order of the inherit statements. The number packs the inherit row above bit 16 and the slot
  // below it: row 2 and slot 13 give 131085. pop_value discards the call's result.
  parse_node_t *call = new_node();
  call->kind = NODE_CALL_INHERITED;
  call->v.number = F_CALL_INHERITED;
  call->type = CT_MIXED;
  call->l.number = ((int64_t)inherit_num << 16) | (prog->last_inherited + prog->num_functions_defined - 1);
  call->r.expr = nullptr;
  comp_trees[TREE_INIT] = make_seq(comp_trees[TREE_INIT], pop_value(call));
}

// Leaves no file name behind, so that a return of 1 from rule_inheritence after an error cannot be
// taken for a request to load a program.
void stop_at_inherit() {
  std::free(inherit_file);
  inherit_file = nullptr;
  inherit_file_source.clear();
}

// The text of a string value: constant strings carry no counted size.
std::string string_text(const svalue_t &v) {
  // A counted string keeps any NUL inside it; when its length is not known, the text ends at the
  // first NUL.
  if ((v.subtype & STRING_COUNTED) && COUNTED_STRLEN(v.u.string) != MSTR_SIZE_UNKNOWN) {
    return std::string(v.u.string, COUNTED_STRLEN(v.u.string));
  }
  return std::string(v.u.string);
}

// Asks the master's "inherit_program" whether file may inherit `name`.  May
// replace name or supply the inherited source; false when refused (the
// error is reported).
bool master_allows_inherit(std::string &name, std::string &source, int mods) {
  if (!g_compile.vm_context || !master_ob) return true;
  // The three pushes must match the 3 passed to the apply: the compiling file, the name to
  // inherit, and 1 for a private inherit or else 0.
  push_malloced_string(add_slash(g_compile.filename));
  copy_and_push_string(name.c_str());
  push_number((mods & MOD_PRIVATE) ? 1 : 0);
  svalue_t *ret = safe_apply_master_ob(APPLY_INHERIT_PROGRAM, 3);
  // No usable answer counts as consent; refusing takes an actual value of a type other than string
  // or array.
  if (!ret || ret == MASTER_NOT_LOADED) return true;
  if (ret->type == T_STRING) {
    // A name holding a NUL is no answer, never the name before the NUL.
    if (const char *replaced = c_string_answer(ret)) name = replaced;
    return true;
  }
  if (ret->type == T_ARRAY) {
    std::string text;
    array_t *lines = ret->u.arr;
    // The lines are gathered in a local string first, so an element that is not a string leaves
    // source untouched.
    for (int i = 0; i < lines->size; i++) {
      svalue_t &line = lines->item[i];
      if (line.type != T_STRING) {
        yyerror("master::%s: source for '%s' must be an array of strings", "inherit_program",
                name.c_str());
        return false;
      }
      text += string_text(line);
      text += '\n';
    }
    source = std::move(text);
    return true;
  }
  yyerror("Inheritance of '%s' denied by master::%s", name.c_str(), "inherit_program");
  return false;
}

// The inherit's program name without ".c" or ".lpc".
std::string inherit_base_name(const program_t *prog) {
  return without_source_extension(prog->filename);
}

// The qualifier must be the whole base name or its tail after a '/'. For "std/room.c" both
// "std/room" and "room" match, but "oom" does not, because the character before it is 'r'. The
// strict size test keeps the index of that character from going below 0.
bool inherit_matches(const program_t *prog, const char *qualifier) {
  std::string base = inherit_base_name(prog);
  std::string q = qualifier;
  if (base == q) return true;
  return base.size() > q.size() && base.compare(base.size() - q.size(), q.size(), q) == 0 &&
         base[base.size() - q.size() - 1] == '/';
}

// Stands in for a call that could not be built. It is a constant 0 typed CT_MIXED, so the parser
// still gets a node to go on with.
parse_node_t *failed_call() {
  parse_node_t *n = make_number_node(0);
  n->type = CT_MIXED;
  return n;
}

}  // namespace

// ------------------------------------------------------------------ classes

void fix_class_type(uint16_t *t, program_t *from) {
  // The low 7 bits are the class's number in `from`, and are exchanged for the number the same
  // name has in this compile. If class 2 there is class 5 here, 2 becomes 5 and the other bits
  // stay. copy_structures must have run for that program first.
  if (!(*t & CT_CLASS)) return;
  const char *name = from->strings[from->classes[*t & 0x7F].classname];
  ident_hash_elem_t *ihe = lookup_ident(name);
  if (ihe && ihe->dn.class_num != -1) {
    *t = (uint16_t)((*t & ~0x7F) | ihe->dn.class_num);
    return;
  }
  // After an earlier error copy_structures may have stopped short, so a missing class is expected
  // then and the type is left as it was. With no error so far it means the tables disagree.
  if (num_parse_error == 0) {
    fatal("Cannot find class %s (%s,%d).\n", name, current_file ? current_file : "?",
          current_running_line());
  }
}

void copy_structures(program_t *prog) {
  int have = area_count<class_def_t>(AREA_CLASSES);
  // Class numbers have to fit the 7 bits that fix_class_type masks. The sum is taken before
  // classes known on both sides are merged, so shared ones count twice.
  if (have + prog->num_classes > 127) {
    yyerror("Too many classes, max is %d.\n", 126);
    return;
  }
  for (int c = 0; c < prog->num_classes; c++) {
    const class_def_t &from = prog->classes[c];
    const char *name = prog->strings[from.classname];
    ident_hash_elem_t *ihe = lookup_ident(name);
    if (!ihe || ihe->dn.class_num == -1) {
      if (!class_members_fit()) return;
      int idx = store_prog_string(name);
      ihe = find_or_add_ident(area_rows<const char *>(AREA_STRINGS)[idx], 1);
      ihe->sem_value++;
      // Set before the members are copied, so that a member whose type is this same class can be
      // renumbered by fix_class_type. The count taken before area_grow is the new row's number.
      ihe->dn.class_num = (int16_t)area_count<class_def_t>(AREA_CLASSES);
      class_def_t cd = {(uint16_t)idx, 0, from.size,
                        (uint16_t)area_count<class_member_entry_t>(AREA_CLASS_MEMBERS)};
      std::memcpy(area_grow(AREA_CLASSES, sizeof cd), &cd, sizeof cd);
      for (int i = 0; i < from.size; i++) {
        const class_member_entry_t &m = prog->class_members[from.index + i];
        class_member_entry_t entry = {(uint16_t)store_prog_string(prog->strings[m.membername]), m.type};
        fix_class_type(&entry.type, prog);
        std::memcpy(area_grow(AREA_CLASS_MEMBERS, sizeof entry), &entry, sizeof entry);
      }
      continue;
    }
    // A reference into the area itself, so nothing in the rest of this pass may grow AREA_CLASSES.
    const class_def_t &known = area_rows<class_def_t>(AREA_CLASSES)[ihe->dn.class_num];
    if (known.size != from.size) {
      yyerror("Definitions of class '%s' differ in size.", name);
      continue;
    }
    for (int i = 0; i < from.size; i++) {
      const class_member_entry_t &m = prog->class_members[from.index + i];
      const class_member_entry_t &k = area_rows<class_member_entry_t>(AREA_CLASS_MEMBERS)[known.index + i];
      uint16_t t = m.type;
      fix_class_type(&t, prog);
      // Member names are compared as pointers, which relies on equal names being one shared
      // string. Types are compared after renumbering, since the two programs may number the same
      // class differently.
      if (area_rows<const char *>(AREA_STRINGS)[k.membername] != prog->strings[m.membername] ||
          k.type != t) {
        yyerror("Definitions of class '%s' disagree.", name);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------- variables

void copy_variables(program_t *from, int type) {
  // The order fixes the variable numbers: first the inherited programs in their inherit order,
  // then the program's own. If it inherits B with 2 variables and C with 1, B's take 0 and 1, C's
  // takes 2, and its own start at 3, counted from variable_index_offset.
  for (int i = 0; i < from->num_inherited; i++) {
    const inherit_t &inh = from->inherit[i];
    int t = combine_access(inh.type_mod, type);
    if (inh.type_mod & MOD_PRIVATE) t = (t & ~(MOD_PRIVATE | MOD_HIDDEN)) | MOD_HIDDEN;
    copy_variables(inh.prog, t & ~FN_VARARGS);
  }
  for (int i = 0; i < from->num_variables_defined; i++) {
    int own = from->variable_types[i];
    int t = combine_access(own, type);
    // Tests the variable's own word, not the merged one. A variable that is private just because
    // of the current statement stays private, and thus usable by the inheriting file, instead of
    // turning hidden.
    if (own & MOD_PRIVATE) t = (t & ~(MOD_PRIVATE | MOD_HIDDEN)) | MOD_HIDDEN;
    uint16_t word = (uint16_t)(t & ~FN_VARARGS);
    fix_class_type(&word, from);
    define_variable(from->variable_table[i], word);
  }
}

// --------------------------------------------------------- the inherit line

int rule_inheritence(parse_node_t **result_node, int type_mod, const char *written) {
  *result_node = nullptr;
  // Returns 1 when parsing is to stop here, with inherit_file set if a program must be loaded
  // first and null after an error. Returns 0 when the parser may go on, including after the two
  // limit errors.
  int mods = global_modifiers | type_mod;
  int own_access = type_mod & ~global_modifiers & MOD_ACCESS_MASK;
  // Clearing the lowest set bit leaves something just when two or more are set. Bits already given
  // by global_modifiers were masked out, so they do not count as a conflict.
  if (own_access & (own_access - 1)) {
    yyerror("Multiple access modifiers (%s) for inheritance", get_type_modifiers(own_access).c_str());
  }
  if (var_defined) {
    yyerror("Illegal to inherit after defining global variables.");
    stop_at_inherit();
    return 1;
  }
  if (!(mods & MOD_ACCESS_MASK)) mods |= MOD_PUBLIC;

  std::string name(cut_to_string_bound(written)), source;
  if (!master_allows_inherit(name, source, mods)) {
    stop_at_inherit();
    return 1;
  }
  // A program that is already loaded is used as it is, and any source the master supplied is
  // dropped. Otherwise name and source are left in inherit_file and inherit_file_source, before
  // any table has been changed by this statement.
  object_t *ob = find_object2(name.c_str());
  if (!ob) {
    std::free(inherit_file);
    inherit_file = strdup(name.c_str());
    if (!inherit_file) throw std::bad_alloc();
    inherit_file_source = std::move(source);
    return 1;
  }
  program_t *prog = ob->prog;

  int inherit_num = area_count<inherit_t>(AREA_INHERITS);
  if (inherit_num > 255) {
    // Inherited calls carry the inherit's number in one byte.
    yyerror("Too many inherits (limit 256)");
    return 0;
  }
  int first_slot = 0;
  if (inherit_num > 0) {
    const inherit_t &prev = area_rows<inherit_t>(AREA_INHERITS)[inherit_num - 1];
    // Slots of successive inherits lie end to end: if the previous one starts at 40 and
    // contributes 13, this one starts at 53.
    first_slot = prev.function_index_offset + inherited_slots(prev.prog);
  }
  if (first_slot + inherited_slots(prog) > 0xFFFF) {
    // Function slots are 16-bit; a wrapped offset would call the wrong code.
    yyerror("Too many functions (limit 65535)");
    return 0;
  }
  inherit_t row{};
  row.prog = prog;
  row.function_index_offset = (uint16_t)first_slot;
  row.variable_index_offset = (uint16_t)area_count<variable_t>(AREA_ALL_VARIABLES);
  row.type_mod = (uint16_t)mods;
  // The row goes in before the merging steps: record_overload_warning looks up inherit rows by
  // number, and variable_index_offset has to be taken before copy_variables adds to the area.
  std::memcpy(area_grow(AREA_INHERITS, sizeof row), &row, sizeof row);

  // Classes come first because copy_variables renumbers class types through the names entered
  // here.
  copy_structures(prog);
  copy_variables(prog, mods);
  int slots = inherited_slots(prog);
  for (int s = 0; s < slots; s++) enter_slot(prog, s, inherit_num, mods);
  if (has_global_init(prog)) chain_global_init(prog, inherit_num);
  return 0;
}

// ---------------------------------------------------------- inherited calls

int find_matching_function(program_t *prog, const char *name, parse_node_t *node) {
  // Returns 1 when found, 0 when absent and -1 when private. Names are compared as pointers, so
  // name must be the shared string, which rule_call_inherited gets from findstring.
  for (int row = 0; row < prog->num_functions_defined; row++) {
    if (prog->function_table[row].funcname != name) continue;
    int slot = row + prog->last_inherited;
    uint16_t flags = prog->function_flags[slot];
    // A row without a body does not answer the search; it goes on in the inherited programs.
    if (flags & (FN_UNDEFINED | FN_PROTOTYPE)) break;
    if (flags & MOD_PRIVATE) return -1;
    node->kind = NODE_CALL_INHERITED;
    node->v.number = F_CALL_INHERITED;
    node->l.number = slot;
    uint16_t type = prog->function_table[row].type;
    fix_class_type(&type, prog);
    node->type = type;
    return 1;
  }
  // Later inherits are tried first, in line with enter_slot, where a later body replaces an
  // earlier one. A private hit ends the search instead of falling back to an earlier inherit.
  for (int i = prog->num_inherited - 1; i >= 0; i--) {
    int found = find_matching_function(prog->inherit[i].prog, name, node);
    if (!found) continue;
    if (found < 0 || (prog->inherit[i].type_mod & MOD_PRIVATE)) return -1;
    // Each level adds its own offset on the way out: slot 4 of a program that sits at offset 10
    // becomes slot 14 of the inheriting one.
    node->l.number += prog->inherit[i].function_index_offset;
    return 1;
  }
  return 0;
}

// Compares the whole type word, so a class or a type with further bits set gives "unknown".
const char *basic_type_inherit_name(int type) {
  switch (type) {
    case CT_MIXED: return "mixed";
    case CT_VOID: return "void";
    case CT_INT: return "int";
    case CT_STRING: return "string";
    case CT_OBJECT: return "object";
    case CT_MAPPING: return "mapping";
    case CT_FUNCTION: return "function";
    case CT_FLOAT: return "float";
    case CT_BUFFER: return "buffer";
  }
  return "unknown";
}

parse_node_t *rule_call_inherited(const char *qualifier, const char *name, parse_node_t *args) {
  // If no shared string has this text, no program can define a function by that name, and the
  // search is skipped.
  const char *shared = findstring(name);
  if (!shared) {
    yyerror("No such function '%s' defined.", name);
    return failed_call();
  }
  if (current_function_context) current_function_context->bindable = 0x40;
  int n = area_count<inherit_t>(AREA_INHERITS);
  inherit_t *rows = area_rows<inherit_t>(AREA_INHERITS);
  parse_node_t *call = new_node();
  call->r.expr = args;
  int found = 0, at = -1;
  // Goes through the inherits in statement order and stops at the first hit, private or not; `at`
  // then holds its row.
  for (int i = 0; i < n && !found; i++) {
    if (qualifier && !inherit_matches(rows[i].prog, qualifier)) continue;
    found = find_matching_function(rows[i].prog, shared, call);
    if (found && (rows[i].type_mod & MOD_PRIVATE)) found = -1;
    at = i;
  }
  if (found > 0) {
    // The slot is already in the low bits and the inherit row goes above them, as in
    // chain_global_init: row 1 and slot 14 give 65550.
    call->l.number |= (int64_t)at << 16;
    return call;
  }
  if (found < 0) {
    yyerror("Called function is private.");
  } else if (!qualifier) {
    yyerror("Unable to find the inherited function '%s'.", name);
  } else {
    yyerror("Unable to find the inherited function '%s' in file '%s'.", name, qualifier);
    for (int i = 0; i < n; i++) yyerror("  Looked at '%s'", rows[i].prog->filename);
  }
  return failed_call();
}

parse_node_t *rule_function_call_name(const char *name, parse_node_t *args) {
  // "room::create" gives the qualifier "room" and the name "create". "::create" gives an empty
  // qualifier, passed on as null so that any inherit may match. A name without "::" is an ordinary
  // call.
  const char *colons = std::strstr(name, "::");
  if (!colons) return rule_call_identifier(name, args);
  std::string qualifier(name, colons - name);
  return rule_call_inherited(qualifier.empty() ? nullptr : qualifier.c_str(), colons + 2, args);
}

// ---------------------------------------------------------- overload warnings

void drop_overload_warnings(const char *name) {
  // p points at the link to the current entry, so the head needs no special case. After a removal
  // p stays put, because the next entry has moved into *p.
  for (ovlwarn_s **p = &overload_warnings; *p;) {
    if (std::strcmp((*p)->func, name) == 0) {
      ovlwarn_s *gone = *p;
      *p = gone->next;
      delete gone;
    } else {
      p = &(*p)->next;
    }
  }
}

// Frees the waiting warnings without printing them.
void discard_overload_warnings() {
  while (ovlwarn_s *w = overload_warnings) {
    overload_warnings = w->next;
    delete w;
  }
}

void issue_overload_warnings() {
  // Issued in the order the inherits produced them.
  ovlwarn_s *reversed = nullptr;
  while (ovlwarn_s *w = overload_warnings) {
    overload_warnings = w->next;
    w->next = reversed;
    reversed = w;
  }
  while (ovlwarn_s *w = reversed) {
    reversed = w->next;
    yywarn("%s", w->warn.c_str());
    delete w;
  }
}
