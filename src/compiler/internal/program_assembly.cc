// Function order, runtime indices and the assembly of the program record.
#include "compiler/internal/program_assembly.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/internal/log.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/icode.h"
#include "compiler/internal/generate.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/lexer.h"
#include "vm/internal/base/program.h"

// Gives each function of a finished compile its runtime slot, then packs the compile areas into
// one program record. sort_functions_and_index must run first: it fills the global maps declared
// here, and assemble_program reads them to copy rows in sorted order and to translate compile-time
// indices. Slots below comp_last_inherited belong to inherited programs, and this program's own
// functions follow in sorted order. Rows given up sort to the tail, so cutting the tables short
// drops them. The maps are plain heap arrays that stay allocated until free_index_maps is called.
int comp_last_inherited;
uint16_t *func_index_map;
uint16_t *comp_sorted_funcs;
uint16_t *prog_flags;

namespace {

// Marks, in a row's address field, a function given up for an inherited definition.
constexpr uint32_t kGivenUp = 0xFFFFFFFF;

// Asks for at least one element because calloc may return null for a size of zero, which would
// look like a failed allocation. Entries start at zero.
uint16_t *new_map(int n) {
  auto *m = static_cast<uint16_t *>(std::calloc(n > 0 ? n : 1, sizeof(uint16_t)));
  if (!m) throw std::bad_alloc();
  return m;
}

// 0 plain names, 1 other "#" names, 2 the variable initialiser.
int name_class(const char *name) {
  if (name[0] != '#') return 0;
  return std::strcmp(name, "#global_init#") == 0 ? 2 : 1;
}

// Compares three keys in turn: rows given up go last, then the name class decides, then the
// pointer value of the name. The order within a class is therefore by address, not by spelling,
// and can differ from one run to the next.
bool function_before(const function_t &a, const function_t &b) {
  bool ga = a.address == kGivenUp, gb = b.address == kGivenUp;
  if (ga != gb) return gb;
  int ca = name_class(a.funcname), cb = name_class(b.funcname);
  if (ca != cb) return ca < cb;
  return reinterpret_cast<uintptr_t>(a.funcname) < reinterpret_cast<uintptr_t>(b.funcname);
}

// Needs comp_last_inherited and comp_sorted_funcs to be set already. An inherited definition adds
// its own offset to that of its inherit row; a local one adds its sorted position to
// comp_last_inherited, so position 2 after 34 inherited slots is slot 36.
int runtime_index(const compiler_temp_t *def) {
  if (def->flags & FN_INHERITED) {
    return area_rows<inherit_t>(AREA_INHERITS)[def->offset].function_index_offset +
           def->function_index_offset;
  }
  return comp_last_inherited + comp_sorted_funcs[def->index];
}

// Rounds up to a multiple of 8: 13 gives 16, while 16 and 0 stay as they are.
size_t round8(size_t n) { return (n + 7) & ~size_t(7); }

// Places n bytes of src at the next multiple of 8 after the cursor.
char *place(char *&cursor, const void *src, size_t n) {
  // With n of 0 the source is not touched and the cursor stays put, so an empty table shares its
  // address with whatever is placed next.
  char *at = cursor;
  if (n) std::memcpy(at, src, n);
  cursor += round8(n);
  return at;
}

}  // namespace

void free_index_maps() {
  std::free(func_index_map);
  std::free(comp_sorted_funcs);
  std::free(comp_def_index_map);
  std::free(prog_flags);
  // Cleared so that a second call frees only nulls, which is harmless.
  func_index_map = comp_sorted_funcs = comp_def_index_map = prog_flags = nullptr;
}

void sort_functions_and_index() {
  int n = area_count<function_t>(AREA_FUNCTIONS);
  function_t *rows = area_rows<function_t>(AREA_FUNCTIONS);
  std::vector<uint16_t> order(n);
  for (int i = 0; i < n; i++) order[i] = (uint16_t)i;
  // Sorts row numbers rather than rows, since the areas refer to functions by row. Being stable,
  // it keeps rows with equal keys in their original order.
  std::stable_sort(order.begin(), order.end(),
                   [rows](uint16_t a, uint16_t b) { return function_before(rows[a], rows[b]); });
  func_index_map = new_map(n);
  comp_sorted_funcs = new_map(n);
  for (int k = 0; k < n; k++) {
    func_index_map[k] = order[k];
    // The inverse of the map above: if row 5 sorts to position 2, func_index_map[2] is 5 and
    // comp_sorted_funcs[5] is 2.
    comp_sorted_funcs[order[k]] = (uint16_t)k;
  }

  comp_last_inherited = 0;
  int ninherit = area_count<inherit_t>(AREA_INHERITS);
  if (ninherit) {
    inherit_t &last = area_rows<inherit_t>(AREA_INHERITS)[ninherit - 1];
    program_t *p = last.prog;
    // The last inherit ends the inherited range. With an offset of 20, 10 slots inherited by that
    // program and 5 defined in it, the range is 35 slots long.
    comp_last_inherited = p->last_inherited + p->num_functions_defined + last.function_index_offset;
    if (p->num_functions_defined &&
        std::strcmp(p->function_table[p->num_functions_defined - 1].funcname, "#global_init#") == 0) {
      // The inherited program's initialiser sorts last in its table, so checking the final entry
      // is enough. Its slot is given up and becomes the first one of this program: 35 in the
      // example turns into 34.
      comp_last_inherited--;
    }
  }
  if (comp_last_inherited + n > 0xFFFF) {
    yyerror("Too many functions (limit 65535)");
  }

  int ndefs = area_count<compiler_temp_t>(AREA_FUNCTION_DEFS);
  comp_def_index_map = new_map(ndefs);
  prog_flags = new_map(comp_last_inherited + n);
  for (int i = 0; i < ndefs; i++) {
    compiler_temp_t *def = function_def(i);
    if (def->flags & FN_ALIAS) {
      yyerror("Aliasing difficulties!\n");
      break;
    }
    int index = runtime_index(def);
    comp_def_index_map[i] = (uint16_t)index;
    prog_flags[index] = def->flags;
    for (compiler_temp_t *old = def->next; old; old = old->next) {
      int other = runtime_index(old);
      // Both definitions already share a slot; writing an alias here would make it point to itself
      // and lose its flags.
      if (other == index) continue;
      if (index > 0x7FFF) {
        // An alias names the slot it stands for in the low 15 bits.
        yyerror("Too many functions (limit %d)", 0x7FFF);
        break;
      }
      // The slot of an older definition now redirects to the newest one, so calls compiled against
      // the inherited index reach the override.
      prog_flags[other] = (uint16_t)(index | FN_ALIAS);
    }
  }
}

program_t *assemble_program() {
  int n = area_count<function_t>(AREA_FUNCTIONS);
  function_t *rows = area_rows<function_t>(AREA_FUNCTIONS);
  // Counts the rows to keep. Stopping at the first one given up works only because the sort puts
  // them all at the end.
  int r = 0;
  while (r < n && rows[func_index_map[r]].address != kGivenUp) r++;
  const int L = comp_last_inherited;

  bool keep_types = (pragmas & PRAGMA_SAVE_TYPES) && mem_block[AREA_ARG_TYPES].current_size > 0;
  size_t code = mem_block[AREA_CODE].current_size;
  size_t strings = mem_block[AREA_STRINGS].current_size;
  size_t var_names = mem_block[AREA_VAR_NAMES].current_size;
  size_t var_types = mem_block[AREA_VAR_TYPES].current_size;
  size_t inherits = mem_block[AREA_INHERITS].current_size;
  size_t classes = mem_block[AREA_CLASSES].current_size;
  size_t members = mem_block[AREA_CLASS_MEMBERS].current_size;
  size_t arg_types = keep_types ? mem_block[AREA_ARG_TYPES].current_size : 0;
  if (strings / sizeof(char *) > 0xFFFF) {
    yyerror("Too many program strings (limit 65535)");
    return nullptr;
  }
  if (keep_types) {
    // The program keeps each start in 16 bits, 0xFFFF meaning none.
    for (int k = 0; k < r; k++) {
      // A negative start passes this test; -1 becomes 0xFFFF when it is narrowed below.
      if (area_rows<int32_t>(AREA_ARG_TYPE_START)[func_index_map[k]] > 0xFFFE) {
        yyerror("Too many argument types kept (limit 65535)");
        return nullptr;
      }
    }
  }

  // Every table copied into the block below needs its rounded size in this sum. A new table must
  // be added in both places, or the cursor runs past the allocation.
  size_t size = round8(sizeof(program_t)) + round8(code) + round8(strings) + round8(var_names) +
                 round8(var_types) + round8(inherits) + round8(classes) + round8(members) +
                 round8(arg_types) + round8(r * sizeof(function_t)) +
                 round8(2 * (size_t)(L + r)) + (keep_types ? round8(2 * (size_t)r) : 0);
  char *block = static_cast<char *>(std::calloc(1, size));
  if (!block) throw std::bad_alloc();
  auto *prog = reinterpret_cast<program_t *>(block);
  prog->apply_lookup_table = nullptr;
  prog->call_other_sites = nullptr;
  prog->serial = next_program_serial();
  prog->total_size = (int)size;
  prog->ref = 0;
  prog->func_ref = 0;

  prog->heart_beat = 0;
  if (ident_hash_elem_t *ihe = lookup_ident("heart_beat")) {
    if (ihe->dn.function_num != -1) {
      int index = comp_def_index_map[ihe->dn.function_num];
      // Stored as slot plus one, so 0 can mean no heart_beat and slot 0 remains usable. A mere
      // prototype or an undefined function does not count.
      if (!(prog_flags[index] & (FN_UNDEFINED | FN_PROTOTYPE))) prog->heart_beat = (uint16_t)(index + 1);
    }
  }

  prog->filename = current_file;
  // The record owns the name now; clearing the global leaves it a single owner.
  current_file = nullptr;

  // Line-number block: size and line-table offset, the file segments, the
  // line records.
  size_t S = mem_block[AREA_FILE_INFO].current_size, T = mem_block[AREA_LINE_TABLE].current_size;
  // Counted in 16-bit words: two header words plus the segments. For S of 8, w is 6 and the line
  // records begin at byte 12.
  size_t w = S / 2 + 2;
  auto *info = static_cast<uint16_t *>(std::calloc(1, T + 2 * w + 1));
  if (!info) {
    std::free(block);
    throw std::bad_alloc();
  }
  info[0] = (uint16_t)(T + 2 * w);
  info[1] = (uint16_t)w;
  // Segments are stored as one word (file id << 16 | lines): lines first.
  std::memcpy(info + 2, mem_block[AREA_FILE_INFO].block, S);
  std::memcpy(reinterpret_cast<char *>(info) + 2 * w, mem_block[AREA_LINE_TABLE].block, T);
  prog->file_info = info;
  prog->line_info = reinterpret_cast<uint8_t *>(info) + 2 * w;

  char *cursor = block + round8(sizeof(program_t));
  prog->program = place(cursor, mem_block[AREA_CODE].block, code);
  prog->program_size = (uint16_t)code;

  prog->function_table = reinterpret_cast<function_t *>(cursor);
  // Copied in sorted order, so entry k answers to runtime slot L + k.
  for (int k = 0; k < r; k++) prog->function_table[k] = rows[func_index_map[k]];
  cursor += round8(r * sizeof(function_t));

  // Only the first L + r flags are copied; the slots after them belong to rows given up.
  prog->function_flags = reinterpret_cast<uint16_t *>(place(cursor, prog_flags, 2 * (size_t)(L + r)));

  if (keep_types) {
    prog->argument_types = reinterpret_cast<uint16_t *>(
        place(cursor, mem_block[AREA_ARG_TYPES].block, arg_types));
    // Filled in the same order as function_table, so one index serves both. Without kept types
    // both pointers stay null from calloc.
    prog->type_start = reinterpret_cast<uint16_t *>(cursor);
    for (int k = 0; k < r; k++) {
      prog->type_start[k] = (uint16_t)area_rows<int32_t>(AREA_ARG_TYPE_START)[func_index_map[k]];
    }
    cursor += round8(2 * (size_t)r);
  }

  prog->classes = reinterpret_cast<class_def_t *>(place(cursor, mem_block[AREA_CLASSES].block, classes));
  prog->num_classes = (uint16_t)(classes / sizeof(class_def_t));
  prog->class_members = reinterpret_cast<class_member_entry_t *>(
      place(cursor, mem_block[AREA_CLASS_MEMBERS].block, members));

  prog->strings = reinterpret_cast<char **>(place(cursor, mem_block[AREA_STRINGS].block, strings));
  prog->num_strings = (uint16_t)(strings / sizeof(char *));
  prog->pushes_checked = pushes_within(prog->num_strings);
  // A slot freed by constant folding and never reused is never pushed; it
  // holds an empty string so that every entry is a real shared string.
  for (int i = 0; i < prog->num_strings; i++) {
    if (!prog->strings[i]) prog->strings[i] = const_cast<char *>(make_shared_string(""));
  }

  prog->variable_table = reinterpret_cast<char **>(place(cursor, mem_block[AREA_VAR_NAMES].block, var_names));
  prog->num_variables_defined = (uint16_t)(var_names / sizeof(char *));
  prog->variable_types = reinterpret_cast<uint16_t *>(place(cursor, mem_block[AREA_VAR_TYPES].block, var_types));
  prog->num_inherited = (uint16_t)(inherits / sizeof(inherit_t));
  prog->inherit = prog->num_inherited
                      ? reinterpret_cast<inherit_t *>(place(cursor, mem_block[AREA_INHERITS].block, inherits))
                      : nullptr;
  prog->num_variables_total = (uint16_t)area_count<variable_t>(AREA_ALL_VARIABLES);
  prog->last_inherited = (uint16_t)L;
  prog->num_functions_defined = (uint16_t)r;

  // The names of rows given up for inherited definitions are not kept.
  for (int k = r; k < n; k++) free_string(rows[func_index_map[k]].funcname);

  for (int k = 0; k < r; k++) {
    function_t &f = prog->function_table[k];
    if (f.num_arg == f.min_arg) continue;
    // Turns each row number into a sorted position: row 7 sorted to position 3 becomes 3. A value
    // of n or more is left alone and then fails the check against r, because r never exceeds n.
    // Zero means no default.
    for (uint16_t &d : f.default_args_findex) {
      if (!d) continue;
      // d is a row of this compile's function table; its sorted position
      // must be one of the rows kept.
      if (d < n) d = comp_sorted_funcs[d];
      if (d >= r || prog->function_table[d].funcname[0] != '#') {
        d = 0;
        debug_message("Bad new default argument index calculated\n");
      }
    }
  }
  total_num_prog_blocks++;
  total_prog_block_size += size;
  return prog;
}
