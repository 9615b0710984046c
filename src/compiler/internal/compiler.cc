// The compile frame: per-compile state and its save/restore, the compile
// areas, the program string table, the function/variable/local tables and
// the front-end entry that runs the scanner and the push parser.
#include "compiler/internal/compiler.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/ast_dump.h"
#include "compiler/internal/generate.h"
#include "compiler/internal/grammar.autogen.h"
#include "compiler/internal/grammar_rules.h"
#include "compiler/internal/icode.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/includes.h"
#include "compiler/internal/inheritance.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/source_stream.h"
#include "compiler/internal/program_assembly.h"
#include "compiler/internal/scratchpad.h"
#include "compiler/internal/trees.h"
#include "compiler/internal/type_check.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simul_efun.h"
#include "vm/internal/simulate.h"

// Carries one source text through scanning, parsing, code generation and assembly, using state
// shared at file level instead of objects passed around. run_compile is the centre: it snapshots
// that state, opens empty areas, pushes scanner tokens into the parser one by one, and then gives
// the trees to a callback or to finish_compile. While the parse goes on, the define and store
// functions append rows to the areas and hand back indexes, because growing an area may move its
// rows. Both ways out of a compile pass through exit_compile, which restores the snapshot but
// keeps the error count. compile_file, compile_to_ast and scan_source are thin entries that choose
// how far this goes.
CompileState g_compile;
vm_context_t g_driver_vm_context;
// current_size and max_size count bytes, not rows. A pointer from area_rows holds only until
// area_grow next enlarges the same area, so keep row numbers across calls that may add rows.
mem_block_t mem_block[NUMAREAS];

// A second way to pass in the source: with prolog_source_is_fd set, run_compile reads this
// descriptor and ignores its source argument. Both variables are reset when they are taken, and
// also when a compile is refused, so that a later compile does not pick up an old descriptor.
int prolog_source_fd = -1;
bool prolog_source_is_fd;
// Non-null after a parse means that it stopped at an inherit still to be loaded. It is not part of
// SavedCompilerState, so it outlives the compile for the caller to read. The next compile releases
// it with std::free, so it must be allocated to match.
char *inherit_file;
std::string inherit_file_source;
// Left out of SavedCompilerState on purpose of its use: run_compile returns it after the other
// state has been put back.
int num_parse_error;
int context;
int exact_types;
int global_modifiers;
int current_type;
bool func_present;
bool var_defined;
int num_refs;
int pending_func_decl_line;
parse_node_t *comp_trees[2];

// The start of each table, which is what gets allocated and freed; entries are read and written
// through locals_ptr and type_of_locals_ptr.
static local_info_t *locals;
static uint16_t *type_of_locals;
local_info_t *locals_ptr;
uint16_t *type_of_locals_ptr;
// Counts the names now in scope, while max_num_locals counts the slots handed out so far. Leaving
// a block lowers only the first, so entry numbers in locals_ptr and slot numbers drift apart;
// runtime_index links an entry to its slot and type.
int current_number_of_locals;
int max_num_locals;

namespace {

// Chain heads, links and use counts are 32-bit: a table of more than 32767
// strings, or a string used that often, must neither wrap an index nor free
// a string still in use (the program's 16-bit limit is checked on output).
int32_t string_idx[256];
// One bit for each of the 256 hash chains, telling whether its string_idx entry means anything. A
// new compile therefore clears just these 32 bytes and may leave old heads in string_idx.
uint8_t string_tags[32];
// The lowest empty slot of AREA_STRINGS, or -1 when there is none. store_prog_string fills it
// before it appends a row.
int32_t freed_string = -1;

// Hashes the address, not the characters, which works because equal shared strings have one
// address. The result picks one of 256 chains: address 0x12345678 gives 0x78 ^ 0x34 = 0x4C. Null
// gives 0.
int prog_string_hash(const char *shared) {
  uintptr_t a = (uintptr_t)shared;
  return (int)((a ^ (a >> 16)) & 0xFF);
}

// The runs of argument types in AREA_ARG_TYPES by a hash of their types,
// each kept once: a function's types, recorded at its head and again at its
// body, and functions of the same argument types share one run, so the
// program's 16-bit starts reach as many functions as have distinct types to
// keep.  A run is shared only where the rows it names hold its types; one
// whose hash names other types is kept apart.
std::unordered_map<uint64_t, int32_t> argument_type_runs;

// The count goes into the starting value, so runs of different lengths start apart even where
// their first types agree. Equal hashes do not prove equal types; record_argument_types compares
// the rows as well.
uint64_t argument_run_hash(const uint16_t *types, int n) {
  uint64_t h = 0xcbf29ce484222325ull ^ static_cast<uint64_t>(n);
  for (int i = 0; i < n; i++) h = (h ^ types[i]) * 0x100000001b3ull;
  return h;
}

// Leaves every area null with zero sizes, so later counts come out as zero. The run table must be
// emptied with the areas, since its values are row numbers in AREA_ARG_TYPES.
void free_areas() {
  for (mem_block_t &m : mem_block) {
    std::free(m.block);
    m = {nullptr, 0, 0};
  }
  argument_type_runs.clear();
}

}  // namespace

// Reserves n bytes at the end of area a and returns their address; the bytes are uninitialised, so
// the caller must fill them. Capacity doubles until the request fits: with 4000 of 4096 bytes
// used, 200 more make the block 8192. realloc may move the block, which ends the life of earlier
// row pointers. If it fails, the area is unchanged and bad_alloc is thrown.
char *area_grow(int a, int n) {
  mem_block_t &m = mem_block[a];
  if (m.current_size + n > m.max_size) {
    int size = m.max_size ? m.max_size : 4096;
    while (size < m.current_size + n) size *= 2;
    char *block = static_cast<char *>(std::realloc(m.block, size));
    if (!block) throw std::bad_alloc();
    m.block = block;
    m.max_size = size;
  }
  char *at = m.block + m.current_size;
  m.current_size += n;
  return at;
}

// ------------------------------------------------------------ program strings

std::string_view cut_to_string_bound(std::string_view text) {
  return text.substr(0, string_length_kept(text.data(), text.size()));
}

// Returns the slot of str, adding a use if it is already in the table. Text that findstring does
// not know as a shared string cannot be here either, so the chain is searched only after a hit,
// and by comparing pointers instead of characters.
int store_prog_string(std::string_view str) {
  str = cut_to_string_bound(str);
  const char *shared = findstring(str.data(), str.size());
  bool existed = shared != nullptr;
  int h = prog_string_hash(existed ? shared : nullptr);
  if (existed && (string_tags[h >> 3] & (1 << (h & 7)))) {
    for (int i = string_idx[h]; i >= 0; i = area_rows<int32_t>(AREA_STRING_LINKS)[i]) {
      if (area_rows<const char *>(AREA_STRINGS)[i] == shared) {
        area_rows<int32_t>(AREA_STRING_REFS)[i]++;
        return i;
      }
    }
  }
  // A slot holds one reference to its shared string however often the program uses it; the further
  // uses are counted in AREA_STRING_REFS alone.
  shared = existed ? ref_string(shared) : int_make_shared_string_n(str.data(), str.size(), STRALLOC_CALLER);
  // The hash is taken again because a string made just now had no address before.
  h = prog_string_hash(shared);
  // The new entry goes to the front of its chain and links to the old head. With the tag bit
  // clear, string_idx[h] is a leftover, so the link stays -1 and the chain has one entry.
  int32_t link = -1;
  if (string_tags[h >> 3] & (1 << (h & 7))) {
    link = string_idx[h];
  } else {
    string_tags[h >> 3] |= (uint8_t)(1 << (h & 7));
  }
  int slot;
  if (freed_string < 0) {
    // The three string areas share one row numbering, so they must grow together here and shrink
    // together in free_prog_string.
    slot = area_count<const char *>(AREA_STRINGS);
    area_grow(AREA_STRINGS, sizeof(const char *));
    area_grow(AREA_STRING_LINKS, sizeof(int32_t));
    area_grow(AREA_STRING_REFS, sizeof(int32_t));
  } else {
    slot = freed_string;
    freed_string = -1;
    int n = area_count<const char *>(AREA_STRINGS);
    // Looks upward for the next hole, which suffices because the slot just taken was the lowest.
    // With slots 2 and 5 empty, 2 is filled and freed_string becomes 5.
    for (int i = slot + 1; i < n; i++) {
      if (!area_rows<const char *>(AREA_STRINGS)[i]) {
        freed_string = (int32_t)i;
        break;
      }
    }
  }
  area_rows<const char *>(AREA_STRINGS)[slot] = shared;
  area_rows<int32_t>(AREA_STRING_LINKS)[slot] = link;
  area_rows<int32_t>(AREA_STRING_REFS)[slot] = 1;
  string_idx[h] = (int32_t)slot;
  return slot;
}

// Takes back one use of a string. Only the last use unlinks the slot and drops the shared
// reference; an index outside the table is reported and changes nothing.
void free_prog_string(int num) {
  int n = area_count<const char *>(AREA_STRINGS);
  if (num < 0 || num >= n) {
    yyerror("free_prog_string: index out of range.\n");
    return;
  }
  if (--area_rows<int32_t>(AREA_STRING_REFS)[num] > 0) return;
  const char *shared = area_rows<const char *>(AREA_STRINGS)[num];
  int h = prog_string_hash(shared);
  int32_t *links = area_rows<int32_t>(AREA_STRING_LINKS);
  // The chain is linked one way, so the walk remembers the entry before num, whose link has to be
  // bent around it. prev stays -1 when num is the head.
  int prev = -1;
  int i = (string_tags[h >> 3] & (1 << (h & 7))) ? string_idx[h] : -1;
  while (i >= 0 && i != num) {
    prev = i;
    i = links[i];
  }
  if (i < 0) {
    yyerror("free_prog_string: string not in prog table.\n");
    return;
  }
  if (prev < 0) {
    string_idx[h] = links[num];
    // An emptied chain must lose its tag bit, or the next lookup would follow a head that is no
    // longer valid.
    if (links[num] < 0) string_tags[h >> 3] &= (uint8_t)~(1 << (h & 7));
  } else {
    links[prev] = links[num];
  }
  free_string(shared);
  // Null marks the hole: store_prog_string searches for it and clean_parser skips it.
  area_rows<const char *>(AREA_STRINGS)[num] = nullptr;
  // Only the last row can be given back by shrinking. An earlier one has to stay as a hole,
  // because indexes of the rows after it have already been handed out.
  if (num == n - 1) {
    mem_block[AREA_STRINGS].current_size -= sizeof(const char *);
    mem_block[AREA_STRING_LINKS].current_size -= sizeof(int32_t);
    mem_block[AREA_STRING_REFS].current_size -= sizeof(int32_t);
  } else if (freed_string < 0 || num < freed_string) {
    freed_string = (int32_t)num;
  }
}

// num must be a slot in use. The view borrows the shared string, so it must not be kept beyond the
// slot's reference.
std::string_view prog_string_view(int num) {
  const char *s = area_rows<const char *>(AREA_STRINGS)[num];
  return {s, COUNTED_STRLEN(s)};
}

// Appends the name with its terminating zero to AREA_INCLUDES and returns its string slot plus
// one. run_compile numbers the main file in the same way, so neither of them yields 0 as a file
// id.
int add_program_file(const char *name) {
  size_t n = std::strlen(name) + 1;
  std::memcpy(area_grow(AREA_INCLUDES, (int)n), name, n);
  return store_prog_string(name) + 1;
}

// Packs each segment into one word, file id in the upper half and line count in the lower. For
// file 3 and 70000 lines it writes 0x0003FFFF for 65535 lines and then 0x00031171 for the other
// 4465. A count of zero still writes one segment.
void save_file_info(int file_id, int lines) {
  // A segment counts its lines in 16 bits; a longer stretch of one file
  // becomes several segments, which line lookups add up per file.
  do {
    // The program finds its line records after the segments by a 16-bit
    // count of words: two per segment and two more.
    if (area_count<uint32_t>(AREA_FILE_INFO) == 32766) {
      // Reported once, since the row is still appended below and the count moves past the tested
      // value.
      yyerror("Too many file segments in the line table (limit 32766)");
    }
    int part = lines > 0xFFFF ? 0xFFFF : lines;
    uint32_t word = ((uint32_t)file_id << 16) | ((uint32_t)part & 0xFFFF);
    std::memcpy(area_grow(AREA_FILE_INFO, sizeof word), &word, sizeof word);
    lines -= part;
  } while (lines > 0);
}

// Drops the last extension and puts a slash in front. A dot counts only if no slash follows it:
// "obj/sword.c" becomes "/obj/sword", while "a.d/room" keeps its dot and becomes "/a.d/room".
std::string the_file_name(const char *name) {
  std::string s = name;
  size_t dot = s.rfind('.');
  if (dot != std::string::npos && s.find('/', dot) == std::string::npos) s.resize(dot);
  return "/" + s;
}

// Removes at most one extension, so "room.c.lpc" becomes "room.c". A name that consists of nothing
// but the extension is left whole.
std::string without_source_extension(std::string s) {
  for (const char *ext : {".c", ".lpc"}) {
    size_t n = std::strlen(ext);
    if (s.size() > n && s.compare(s.size() - n, n, ext) == 0) {
      s.resize(s.size() - n);
      break;
    }
  }
  return s;
}

// Orders an array of node pointers by label number with the default label in front. Subtracting
// the results of two comparisons gives -1, 0 or 1 without the overflow that subtracting the labels
// could cause.
int case_compare(const void *a, const void *b) {
  const parse_node_t *x = *static_cast<parse_node_t *const *>(a);
  const parse_node_t *y = *static_cast<parse_node_t *const *>(b);
  if (x->kind == NODE_DEFAULT || y->kind == NODE_DEFAULT) {
    return (y->kind == NODE_DEFAULT) - (x->kind == NODE_DEFAULT);
  }
  return (x->r.number > y->r.number) - (x->r.number < y->r.number);
}

// Orders string labels by the address of their shared string, not by their text, so the order can
// differ from one run to the next. The default label comes first, and a label number of 0 sorts as
// address 0.
int string_case_compare(const void *a, const void *b) {
  const parse_node_t *x = *static_cast<parse_node_t *const *>(a);
  const parse_node_t *y = *static_cast<parse_node_t *const *>(b);
  if (x->kind == NODE_DEFAULT || y->kind == NODE_DEFAULT) {
    return (y->kind == NODE_DEFAULT) - (x->kind == NODE_DEFAULT);
  }
  auto address = [](const parse_node_t *n) -> uintptr_t {
    return n->r.number ? (uintptr_t)area_rows<const char *>(AREA_STRINGS)[n->r.number] : 0;
  };
  uintptr_t p = address(x), q = address(y);
  return (p > q) - (p < q);
}

// ---------------------------------------------------------------------- tables

compiler_temp_t *function_def(int num) { return &area_rows<compiler_temp_t>(AREA_FUNCTION_DEFS)[num]; }

// The number must fit the int16_t in dn.function_num, where -1 means that the name has no
// function. The last number given out is therefore 32767; after that the error is reported and -1
// returned.
int next_function_def_number() {
  int num = area_count<compiler_temp_t>(AREA_FUNCTION_DEFS);
  if (num > INT16_MAX) {
    yyerror("Too many functions (limit %d)", INT16_MAX);
    return -1;
  }
  return num;
}

// An inherited definition has prog set and points straight at the row in its own program; one of
// this file names a row of AREA_FUNCTIONS by index. The second kind of pointer ends when
// new_function_row enlarges that area.
function_t *function_row(compiler_temp_t *def) {
  if (def->prog) return def->func;
  return &area_rows<function_t>(AREA_FUNCTIONS)[def->index];
}

variable_t *global_variable(int num) { return &area_rows<variable_t>(AREA_ALL_VARIABLES)[num]; }

// Argument types of a type-checked function, for call checks and for keeping
// with the program.
static void record_argument_types(compiler_temp_t *def, int num_arg, int flags) {
  // A body has been read in full at this point, so names still flagged are really unused. Clearing
  // the flag keeps forget_local from giving the same warning again.
  if (!(flags & FN_PROTOTYPE)) {
    for (int i = 0; i < current_number_of_locals; i++) {
      uint16_t &t = type_of_locals_ptr[locals_ptr[i].runtime_index];
      if (t & LOCAL_FLAG_UNUSED) {
        yywarn("Unused local variable '%s'", locals_ptr[i].ihe->name);
        t &= ~LOCAL_FLAG_UNUSED;
      }
    }
  }
  // add_local_name stops max_num_locals at MAX_LOCAL_SLOTS, so the smaller of the two counts fits
  // this array even when num_arg is larger.
  uint16_t types[MAX_LOCAL_SLOTS];
  const int n = std::min(num_arg, max_num_locals);
  // The flag is masked out because it may be set at the head and gone at the body; with it, equal
  // types would compare as different runs.
  for (int i = 0; i < n; i++) types[i] = type_of_locals_ptr[i] & ~LOCAL_FLAG_UNUSED;
  const size_t bytes = n * sizeof *types;
  // This reference stays valid to the end of the function because only AREA_ARG_TYPES grows below,
  // not the area it points into.
  int32_t &start = area_rows<int32_t>(AREA_ARG_TYPE_START)[def->index];
  // Whether the rows from at hold these types.
  auto holds_types = [&](int32_t at) {
    return at >= 0 && sizeof *types * at + bytes <= (size_t)mem_block[AREA_ARG_TYPES].current_size &&
           std::memcmp(&area_rows<uint16_t>(AREA_ARG_TYPES)[at], types, bytes) == 0;
  };
  // The body of a function whose head recorded these types keeps them.
  if (!holds_types(start)) {
    const int32_t end = area_count<uint16_t>(AREA_ARG_TYPES);
    // end is where the run would start if it is new. With two types first recorded at 0 and a
    // different single type at 2, a third function having the first two types gets start 0 again
    // and adds no rows. If the hash belongs to other types, the run is appended and the table
    // keeps naming the older one.
    auto [kept, added] = argument_type_runs.try_emplace(argument_run_hash(types, n), end);
    if (added || !holds_types(kept->second)) {
      std::memcpy(area_grow(AREA_ARG_TYPES, (int)bytes), types, bytes);
      start = end;
    } else {
      start = kept->second;
    }
  }
  // Arguments are flagged as unused at the head, so that the body's pass through the loop above
  // can report those still flagged. Arguments without a name are skipped.
  if ((flags & FN_PROTOTYPE) && !CONFIG_INT(CFG_SUPPRESS_ARGUMENT_WARNINGS)) {
    for (int i = 0; i < current_number_of_locals && i < num_arg; i++) {
      if (locals_ptr[i].ihe->name[0]) type_of_locals_ptr[locals_ptr[i].runtime_index] |= LOCAL_FLAG_UNUSED;
    }
  }
}

// A fresh row of AREA_FUNCTIONS named name, without argument types.
static long new_function_row(const char *name) {
  auto *row = reinterpret_cast<function_t *>(area_grow(AREA_FUNCTIONS, sizeof(function_t)));
  std::memset(row, 0, sizeof *row);
  // The row holds its own reference to the name, which clean_parser gives back when no program is
  // assembled.
  row->funcname = make_shared_string(name);
  // AREA_ARG_TYPE_START has one entry per function row, so both must be appended together. -1
  // means that no types are recorded, and holds_types refuses it.
  int32_t none = -1;
  std::memcpy(area_grow(AREA_ARG_TYPE_START, sizeof none), &none, sizeof none);
  return area_count<function_t>(AREA_FUNCTIONS) - 1;
}

// Under strict types, a declaration is compared with the one before it.
static void compare_with_previous(compiler_temp_t *def, const char *name, int num_arg, int flags,
                                  int type) {
  function_t *old_row = function_row(def);
  uint16_t old_type = old_row->type;
  // The adjustment is made on a local copy, so the row of the inherited program keeps its type.
  if (def->prog) fix_class_type(&old_type, def->prog);
  if (old_type == 0) return;
  // Varargs on either declaration is enough to let the argument counts differ.
  if (old_row->num_arg != num_arg && !((def->flags | flags) & FN_VARARGS)) {
    yywarn("Number of arguments to '%s' disagrees with previous definition.", name);
  }
  if (!(def->flags & FN_STRICT_TYPES)) yywarn("Called function '%s' not compiled with type testing.", name);
  if (CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR) || compatible_types(type, old_type)) return;
  std::string msg;
  if (def->prog) {
    msg = std::string("Function ") + name + " inherited from '/" + def->prog->filename + "' does not match ";
  } else {
    msg = std::string((def->flags & FN_PROTOTYPE) ? "Previous function prototype " : "Previous function declaration ") +
          "for " + name + " does not match ";
  }
  msg += "current function in return type " + get_two_types(old_type, type);
  yywarn("%s", msg.c_str());
}

// Enters a prototype or a definition and returns its function number. A name keeps its first
// number: a body after a prototype, or a local function over an inherited one, rewrites the same
// definition and keeps the earlier state in a chain. -1 means that nothing was entered, which is
// an error for a second body but normal for a prototype that follows one.
int define_new_function(const char *name, int num_arg, int num_local, int flags, int type) {
  ident_hash_elem_t *ihe = lookup_ident(name);
  int num;
  compiler_temp_t *def;
  if (!ihe || ihe->dn.function_num == -1) {
    // Taken before any area grows, so a refused function leaves no half-made rows behind.
    num = next_function_def_number();
    if (num < 0) return -1;
    long index = new_function_row(name);
    const char *shared = area_rows<function_t>(AREA_FUNCTIONS)[index].funcname;
    def = reinterpret_cast<compiler_temp_t *>(area_grow(AREA_FUNCTION_DEFS, sizeof(compiler_temp_t)));
    std::memset(def, 0, sizeof *def);
    def->index = index;
    ihe = find_or_add_ident(shared, 1);
    // sem_value counts the meanings a name has as function, global or local, so it rises only when
    // this one was still empty.
    if (ihe->dn.function_num == -1) ihe->sem_value++;
    ihe->dn.function_num = (int16_t)num;
  } else {
    num = ihe->dn.function_num;
    def = function_def(num);
    if (def->flags & FN_ALIAS) {
      yyerror("Inconsistent aliasing of functions!\n");
      return -1;
    }
    int old = def->flags;
    // None of the three flags set means that the body has already been seen in this file.
    bool complete = !(old & (FN_INHERITED | FN_UNDEFINED | FN_PROTOTYPE));
    if (complete) {
      if (!(flags & FN_PROTOTYPE)) {
        yyerror("Redeclaration of function '%s'.", name);
      } else if (exact_types) {
        compare_with_previous(def, name, num_arg, flags, type);
      }
      return -1;
    }
    // Definitions completed in this file have returned above, so this catches an inherited nomask
    // body that is about to be replaced by another body. Prototypes pass.
    if ((old & MOD_NOMASK) && !((old | flags) & (FN_UNDEFINED | FN_PROTOTYPE))) {
      yyerror("Illegal to redefine 'nomask' function '%s'.", name);
    }
    if (exact_types && ((old | flags) & FN_PROTOTYPE)) compare_with_previous(def, name, num_arg, flags, type);
    if ((flags & FN_PROTOTYPE) && (old & FN_INHERITED) && !(old & (FN_UNDEFINED | FN_PROTOTYPE))) {
      return -1;  // the inherited body stands until this file defines one
    }
    if (pragmas & PRAGMA_WARNINGS) drop_overload_warnings(function_row(def)->funcname);
    // The copy takes over the old next pointer, so the chain runs from the newest earlier state to
    // the oldest. It has to come from malloc because clean_parser and release_assembled_compile
    // free the chain with std::free.
    auto *copy = static_cast<compiler_temp_t *>(std::malloc(sizeof(compiler_temp_t)));
    if (!copy) throw std::bad_alloc();
    *copy = *def;
    def->next = copy;
    if (def->prog) {
      // The inherited slot will alias the definition of this file, which
      // gets a row of its own.
      def->index = new_function_row(name);
    }
  }
  // Must come after the copy and the test above, which need the old value, and before function_row
  // below, which would otherwise return the inherited program's row to be overwritten.
  def->prog = nullptr;
  def->flags = (uint16_t)(flags | (exact_types ? FN_STRICT_TYPES : 0));
  if (!(flags & MOD_ACCESS_MASK)) yyerror("No access level for function!\n");
  // A frame's argument and local counts are kept in one byte each.
  if (num_arg > 0xFF) yyerror("Too many arguments (limit %d)", 0xFF);
  if (num_local > 0xFF) yyerror("Too many local variables (limit %d)", 0xFF);
  function_t *row = function_row(def);
  row->num_local = (uint8_t)num_local;
  row->num_arg = row->min_arg = (uint8_t)num_arg;
  row->address = 0;
  row->type = (uint16_t)type;
  if (exact_types && num_arg > 0) record_argument_types(def, num_arg, flags);
  return num;
}

// The next global slot.  The program counts its variables in 16 bits, so
// slot 65535 is one too many: every slot counts, a redeclared name's too, and
// a compile past the bound ends there rather than read on and fail at its end.
static int next_global_slot() {
  int slot = area_count<variable_t>(AREA_ALL_VARIABLES);
  if (slot > 0xFFFE) end_compile_past_bound("Too many global variables");
  return slot;
}

// Adds a slot for every declaration, a repeated name included, and returns it. The row keeps the
// name pointer as given, so the caller must keep that string alive for as long as the row is used.
int define_variable(const char *name, int type) {
  int slot = next_global_slot();
  ident_hash_elem_t *ihe = find_or_add_ident(name, 1);
  if (ihe->dn.global_num == -1) {
    ihe->sem_value++;
    ihe->dn.global_num = slot;
  } else {
    variable_t *old = global_variable(ihe->dn.global_num);
    yywarn("Redeclaration of global variable '%s'.", name);
    if (old->type & MOD_NOMASK) yyerror("Illegal to redefine 'nomask' variable '%s'.", name);
    // Of an old and a new variable with the same name, at most one stays savable: if the old one
    // is saved, the new one is not.
    if (!(old->type & MOD_NOSAVE)) type |= MOD_NOSAVE;
    // A hidden redeclaration gets its slot, but the name goes on meaning the earlier variable.
    if (!(type & MOD_HIDDEN)) ihe->dn.global_num = slot;
  }
  auto *row = reinterpret_cast<variable_t *>(area_grow(AREA_ALL_VARIABLES, sizeof(variable_t)));
  row->name = name;
  row->type = (uint16_t)type;
  return slot;
}

int define_new_variable(const char *name, int type) {
  next_global_slot();  // before the name is made: the compile may end here
  var_defined = true;
  const char *shared = make_shared_string(name);
  int slot = define_variable(shared, type);
  // This entry holds the reference made above, and clean_parser releases it from here; the row in
  // AREA_ALL_VARIABLES only borrows the pointer.
  std::memcpy(area_grow(AREA_VAR_NAMES, sizeof shared), &shared, sizeof shared);
  // The program keeps the type as define_variable settled it: a redeclared
  // name has gained MOD_NOSAVE there, and save_object reads this table.
  uint16_t t = global_variable(slot)->type;
  std::memcpy(area_grow(AREA_VAR_TYPES, sizeof t), &t, sizeof t);
  return slot;
}

// Gives a name the next slot and returns the slot number. When the slots are used up it reports
// the error and returns 0 without entering the name, so the result alone does not show the
// failure.
int add_local_name(const char *str, int type, parse_node_t *optional_default_arg_value) {
  if (max_num_locals == MAX_LOCAL_SLOTS) {
    yyerror("Too many local variables");
    return 0;
  }
  ident_hash_elem_t *ihe = find_or_add_ident(str, 2);
  int slot = max_num_locals;
  type_of_locals_ptr[slot] = (uint16_t)type;
  locals_ptr[current_number_of_locals++] = {slot, optional_default_arg_value, ihe};
  if (ihe->dn.local_num == -1) ihe->sem_value++;
  ihe->dn.local_num = (int16_t)slot;
  max_num_locals++;
  return slot;
}

// Sets up the tables if there are none yet. run_compile does not use it: it allocates a pair of
// its own and has SavedCompilerState bring back the earlier one.
void init_local_tables() {
  if (locals) return;
  locals = static_cast<local_info_t *>(std::calloc(MAX_LOCAL_SLOTS, sizeof(local_info_t)));
  type_of_locals = static_cast<uint16_t *>(std::calloc(MAX_LOCAL_SLOTS, sizeof(uint16_t)));
  if (!locals || !type_of_locals) throw std::bad_alloc();
  locals_ptr = locals;
  type_of_locals_ptr = type_of_locals;
  current_number_of_locals = max_num_locals = 0;
}

static void forget_local(local_info_t &l, bool warn) {
  if (warn && (type_of_locals_ptr[l.runtime_index] & LOCAL_FLAG_UNUSED)) {
    yywarn("Unused local variable '%s'", l.ihe->name);
  }
  // The test matches the one in add_local_name: a name entered twice raised sem_value once, so it
  // may lower it only once.
  if (l.ihe->dn.local_num != -1) l.ihe->sem_value--;
  l.ihe->dn.local_num = -1;
}

// Takes the last num names out of scope but keeps their slots. After a in slot 0 and b in slot 1,
// popping one name and adding c puts c in entry 1 with slot 2, and max_num_locals becomes 3.
void pop_n_locals(int num) {
  if (num <= 0) return;
  int first = current_number_of_locals - num;
  for (int i = first; i < current_number_of_locals; i++) forget_local(locals_ptr[i], true);
  current_number_of_locals = first;
}

// Also resets the slot count, so the next function or class numbers its names from 0 again. flag
// chooses whether unused names are warned about.
void free_all_local_names(bool flag) {
  for (int i = 0; i < current_number_of_locals; i++) forget_local(locals_ptr[i], flag);
  current_number_of_locals = 0;
  max_num_locals = 0;
}

// --------------------------------------------------------------------- classes

bool class_members_fit() {
  // A class keeps the start of its members in 16 bits, so the count is tested before the new
  // members are added.
  if (area_count<class_member_entry_t>(AREA_CLASS_MEMBERS) <= 0xFFFF) return true;
  yyerror("Too many class members (limit %d)", 0xFFFF);
  return false;
}

// Turns the names collected in the local table into the members of a class, then empties that
// table. A non-null class_ihe means the name already has a class, and the new members must match
// it in number, order, name and type.
void rule_define_class_members(ident_hash_elem_t *class_ihe, int classname_idx) {
  int n = current_number_of_locals;
  if (class_ihe) {
    class_def_t *cd = &area_rows<class_def_t>(AREA_CLASSES)[class_ihe->dn.class_num];
    bool same = cd->size == n;
    for (int i = 0; same && i < n; i++) {
      class_member_entry_t &m = area_rows<class_member_entry_t>(AREA_CLASS_MEMBERS)[cd->index + i];
      // The same bits are masked out when a member is stored below, so both sides of the
      // comparison have the same form.
      uint16_t t = type_of_locals_ptr[locals_ptr[i].runtime_index] & ~0x0700;
      same = prog_string_view(m.membername) == locals_ptr[i].ihe->name && m.type == t;
    }
    if (!same) {
      yyerror("Illegal to redefine class '%s',", std::string(prog_string_view(classname_idx)).c_str());
      free_all_local_names(false);
      g_compile.class_def_cooldown = 2;
      return;
    }
  }
  // A class refused its members still gets its row: its number is taken.
  if (!class_members_fit()) n = 0;
  // The member start is read before the loop appends anything. With five members already kept and
  // n = 3, the class owns rows 5 to 7.
  class_def_t cd = {(uint16_t)classname_idx, 0, (uint16_t)n,
                    (uint16_t)area_count<class_member_entry_t>(AREA_CLASS_MEMBERS)};
  std::memcpy(area_grow(AREA_CLASSES, sizeof cd), &cd, sizeof cd);
  for (int i = 0; i < n; i++) {
    class_member_entry_t m = {(uint16_t)store_prog_string(locals_ptr[i].ihe->name),
                              (uint16_t)(type_of_locals_ptr[locals_ptr[i].runtime_index] & ~0x0700)};
    std::memcpy(area_grow(AREA_CLASS_MEMBERS, sizeof m), &m, sizeof m);
  }
  free_all_local_names(false);
  g_compile.class_def_cooldown = 2;
}

// The member of class which whose name is the shared string name, or -1.
static int find_member(int which, const char *shared, uint16_t *type) {
  class_def_t &cd = area_rows<class_def_t>(AREA_CLASSES)[which];
  for (int i = 0; i < cd.size; i++) {
    class_member_entry_t &m = area_rows<class_member_entry_t>(AREA_CLASS_MEMBERS)[cd.index + i];
    if (area_rows<const char *>(AREA_STRINGS)[m.membername] == shared) {
      if (type) *type = m.type;
      return i;
    }
  }
  return -1;
}

// Returns the position of the member within its class, or -1 after reporting the error. A name
// that is not a shared string cannot belong to a class, so it goes straight to the error. type may
// be null.
int lookup_class_member(int which, const char *name, uint16_t *type) {
  const char *shared = findstring(name);
  if (shared) {
    int i = find_member(which, shared, type);
    if (i >= 0) return i;
    if (type) *type = CT_MIXED;
  }
  class_def_t &cd = area_rows<class_def_t>(AREA_CLASSES)[which];
  yyerror("Class '%s' has no member '%s'", std::string(prog_string_view(cd.classname)).c_str(), name);
  return -1;
}

// Searches all classes for the member and returns its position; a name found nowhere gives -1
// without an error, unlike lookup_class_member.
int lookup_any_class_member_soft(const char *name, uint16_t *type) {
  int n = area_count<class_def_t>(AREA_CLASSES);
  const char *shared = findstring(name);
  if (!n || !shared) return -1;
  int found = -1;
  for (int c = 0; c < n; c++) {
    uint16_t t = CT_MIXED;
    int i = find_member(c, shared, &t);
    if (i >= 0) {
      // Only the position is returned, so two classes with the member at the same position do not
      // conflict. Positions 1 and 3 are reported, and the later one is returned.
      if (found >= 0 && i != found) {
        yyerror("More than one class in scope has member '%s'; use a cast to disambiguate.", name);
      }
      found = i;
    }
    if (type) *type = i >= 0 ? t : (uint16_t)CT_MIXED;
  }
  return found;
}

// ------------------------------------------------------------------ type text

std::string get_type_modifiers(int type) {
  static const struct { int bit; const char *word; } words[] = {
      {MOD_HIDDEN, "hidden"}, {MOD_PRIVATE, "private"}, {MOD_PROTECTED, "protected"},
      {MOD_PUBLIC, "public"}, {MOD_NOSAVE, "nosave"},   {MOD_NOMASK, "nomask"},
      {FN_VARARGS, "varargs"}};
  std::string s;
  for (auto &w : words) {
    if (type & w.bit) s += std::string(w.word) + " ";
  }
  return s;
}

// The text ends in a space: an array of base type 5 reads "string * ". The class bit is tested
// before the table is used, because a class type carries more than a table index; which class it
// is does not appear.
std::string get_type_name(int type) {
  static const char *const names[] = {"unknown", "mixed",    "void",  "void",
                                      "int",     "string",   "object", "mapping",
                                      "function", "float",   "buffer"};
  std::string s = get_type_modifiers(type & CT_MOD_MASK);
  int base = type & ~(CT_MOD_MASK | CT_ARRAY);
  if (base & CT_CLASS) s += "class";
  else if (base <= CT_BUFFER) s += names[base];
  else s += "unknown";
  s += " ";
  if (type & CT_ARRAY) s += "* ";
  return s;
}

// Relies on the trailing space of get_type_name: two plain types come out as "( int vs string )".
std::string get_two_types(int t1, int t2) {
  return "( " + get_type_name(t1) + "vs " + get_type_name(t2) + ")";
}

// ---------------------------------------------------------------- the frame

namespace {

// Everything a compile changes that must be back after it, also when an LPC
// error unwinds through it.
struct SavedCompilerState {
  int line, line_base, line_saved, file_id, saved_pragmas, saved_lex_fatal;
  // Only the pointers and sizes are copied, not the rows. The saved blocks therefore must not be
  // freed or grown until restore() puts them back, which is why run_compile opens new ones.
  mem_block_t blocks[NUMAREAS];
  int ctx, saved_num_refs, saved_exact_types, saved_global_modifiers, saved_current_type;
  bool saved_func_present, saved_var_defined;
  parse_node_t *trees[2];
  function_context_t fc;
  // The chain heads, tag bits and freed slot describe the saved string areas, so they have to be
  // saved and restored together with them.
  int32_t idx[256];
  uint8_t tags[32];
  int32_t freed;
  local_info_t *l, *lp;
  uint16_t *t, *tp;
  int ncur, nmax;
  vm_context_t *vm;

  // Must be built before run_compile changes any of these variables, since it records whatever
  // they hold at that moment.
  SavedCompilerState() {
    line = lpc_lex_line_fallback;
    line_base = current_line_base;
    line_saved = current_line_saved;
    file_id = current_file_id;
    saved_pragmas = pragmas;
    saved_lex_fatal = lex_fatal;
    std::memcpy(blocks, mem_block, sizeof blocks);
    ctx = context;
    saved_num_refs = num_refs;
    saved_exact_types = exact_types;
    saved_global_modifiers = global_modifiers;
    saved_current_type = current_type;
    saved_func_present = func_present;
    saved_var_defined = var_defined;
    trees[0] = comp_trees[0];
    trees[1] = comp_trees[1];
    fc = function_context;
    std::memcpy(idx, string_idx, sizeof idx);
    std::memcpy(tags, string_tags, sizeof tags);
    freed = freed_string;
    l = locals;
    lp = locals_ptr;
    t = type_of_locals;
    tp = type_of_locals_ptr;
    ncur = current_number_of_locals;
    nmax = max_num_locals;
    vm = g_compile.vm_context;
  }
  // Overwrites the current pointers without freeing them, so the compile's own areas and local
  // tables must be released first.
  void restore() {
    lpc_lex_line_fallback = line;
    current_line_base = line_base;
    current_line_saved = line_saved;
    current_file_id = file_id;
    pragmas = saved_pragmas;
    lex_fatal = saved_lex_fatal;
    std::memcpy(mem_block, blocks, sizeof blocks);
    context = ctx;
    num_refs = saved_num_refs;
    exact_types = saved_exact_types;
    global_modifiers = saved_global_modifiers;
    current_type = saved_current_type;
    func_present = saved_func_present;
    var_defined = saved_var_defined;
    comp_trees[0] = trees[0];
    comp_trees[1] = trees[1];
    function_context = fc;
    std::memcpy(string_idx, idx, sizeof idx);
    std::memcpy(string_tags, tags, sizeof tags);
    freed_string = freed;
    locals = l;
    locals_ptr = lp;
    type_of_locals = t;
    type_of_locals_ptr = tp;
    current_number_of_locals = ncur;
    max_num_locals = nmax;
    g_compile.vm_context = vm;
  }
};

// True from the start of a compile until exit_compile has restored the state; run_compile refuses
// to start while it is set.
bool guard;
std::vector<scanned_token_t> *token_sink;  // scan_source collects here

// Copies the token's value into text according to its kind. Kinds not listed keep an empty text,
// and their token number and position have to suffice.
scanned_token_t describe_token(int token, const YYSTYPE &v, const YYLTYPE &loc) {
  scanned_token_t t{token, "", loc.first_line, loc.first_column, loc.last_column};
  switch (token) {
    case L_STRING: case L_TEMPLATE_HEAD: case L_TEMPLATE_MIDDLE: case L_TEMPLATE_TAIL:
    case L_IDENTIFIER:
      t.text.assign(v.string->data, v.string->size);
      break;
    case L_DEFINED_NAME: t.text = v.ihe->name; break;
    case L_REAL: {
      char buf[64];
      // Seventeen significant digits are enough to read a double back unchanged; 0.1 therefore
      // appears as 0.10000000000000001.
      snprintf(buf, sizeof buf, "%.17g", v.real);
      t.text = buf;
      break;
    }
    case L_NUMBER: case L_BASIC_TYPE: case L_TYPE_MODIFIER: case L_INC_DEC: case L_ASSIGN:
    case L_SHIFT: case L_EQ_NE: case L_ORDER: case L_PARAMETER:
      t.text = std::to_string(v.number);
      break;
  }
  return t;
}

// Releases what a compile holds in its tables (failed or finished).
void clean_parser() {
  lpc_lex_teardown_active();
  for (int i = 0; i < area_count<function_t>(AREA_FUNCTIONS); i++) {
    free_string(area_rows<function_t>(AREA_FUNCTIONS)[i].funcname);
  }
  // Earlier states of a definition sit outside the area in malloc blocks, so each chain is freed
  // one by one before the area itself goes.
  for (int i = 0; i < area_count<compiler_temp_t>(AREA_FUNCTION_DEFS); i++) {
    compiler_temp_t *c = area_rows<compiler_temp_t>(AREA_FUNCTION_DEFS)[i].next;
    while (c) {
      compiler_temp_t *next = c->next;
      std::free(c);
      c = next;
    }
  }
  for (int i = 0; i < area_count<const char *>(AREA_STRINGS); i++) {
    if (const char *s = area_rows<const char *>(AREA_STRINGS)[i]) free_string(s);
  }
  for (int i = 0; i < area_count<const char *>(AREA_VAR_NAMES); i++) {
    free_string(area_rows<const char *>(AREA_VAR_NAMES)[i]);
  }
  // Has to follow the loops above, which read their pointers from the areas.
  free_areas();
  free_tree();
  // Writes to the identifiers of the remaining locals, so it must run before
  // free_unused_identifiers and while the local tables still exist.
  free_all_local_names(false);
  scratch_destroy();
  free_unused_identifiers();
  discard_overload_warnings();
}

}  // namespace

namespace {

// Step 17: the global initialisers become the hidden function
// "#global_init#", which sorts last.
void make_global_init() {
  if (!comp_trees[TREE_INIT]) return;
  parse_node_t *body = make_seq(comp_trees[TREE_INIT], rule_implicit_return());
  int num = define_new_function("#global_init#", 0, 0, MOD_HIDDEN | FN_STRICT_TYPES, CT_VOID);
  if (num < 0) return;  // refused: the compile has failed
  // The plain initialiser tree is replaced by a function node, so finish_compile can pass it to
  // generate like the main tree.
  comp_trees[TREE_INIT] = make_function_node(num, body);
}

// Code generation and assembly after a parse without errors; null when
// generation reported an error.
program_t *finish_compile() {
  if (pragmas & PRAGMA_WARNINGS) {
    issue_overload_warnings();
  } else {
    discard_overload_warnings();
  }
  // Adds a function to the tables, so it must run before they are sorted and indexed.
  make_global_init();
  sort_functions_and_index();
  // Tested again because the two steps above can report errors of their own; the second generate
  // is likewise skipped if the first one fails.
  if (num_parse_error == 0) {
    generate(comp_trees[TREE_MAIN]);
    if (num_parse_error == 0) generate(comp_trees[TREE_INIT]);
  }
  if (num_parse_error > 0) return nullptr;
  // Closes the line table with the lines read since the last segment was saved.
  save_file_info(current_file_id, lpc_lex_current_line_ref() - current_line_saved);
  switch_to_line(-1);
  if (num_parse_error > 0) return nullptr;  // the last segment was one too many
  return assemble_program();
}

// Releases a compile whose program was assembled: the record owns the
// strings and names now, so only the areas and the chains go.
void release_assembled_compile() {
  for (int i = 0; i < area_count<compiler_temp_t>(AREA_FUNCTION_DEFS); i++) {
    compiler_temp_t *c = area_rows<compiler_temp_t>(AREA_FUNCTION_DEFS)[i].next;
    while (c) {
      compiler_temp_t *next = c->next;
      std::free(c);
      c = next;
    }
  }
  lpc_lex_teardown_active();
  free_areas();
  free_index_maps();
  free_tree();
  free_all_local_names(false);
  scratch_destroy();
  free_unused_identifiers();
}

// Runs one compile and returns its error count. on_trees and result are optional: without result
// the work stops after the trees, and *result is set only when a program was assembled. While
// token_sink is set, tokens are collected and nothing is parsed.
int run_compile(std::string_view source, const char *name, vm_context_t *vm_context,
                const std::function<void(parse_node_t *, parse_node_t *)> &on_trees,
                program_t **result) {
  // The descriptor variables are reset here because the error leaves before the code below that
  // normally takes them.
  if (guard || current_file) {
    prolog_source_is_fd = false;
    prolog_source_fd = -1;
    error("Object cannot be loaded during compilation.\n");
  }
  guard = true;
  SavedCompilerState saved;
  g_compile.filename = name;
  g_compile.vm_context = vm_context;

  locals = static_cast<local_info_t *>(std::calloc(MAX_LOCAL_SLOTS, sizeof(local_info_t)));
  type_of_locals = static_cast<uint16_t *>(std::calloc(MAX_LOCAL_SLOTS, sizeof(uint16_t)));
  locals_ptr = locals;
  type_of_locals_ptr = type_of_locals;
  current_number_of_locals = max_num_locals = 0;

  compiler_context_t lex_context{};
  void *scanner = nullptr;
  yypstate *parser = nullptr;
  lpc_lex_init(&lex_context, &scanner);
  // Real literals read with a point; the name the switch returns ("C") is
  // what the process keeps afterwards.
  const char *set_locale = std::setlocale(LC_ALL, "C");
  std::string restore_locale = set_locale ? set_locale : "C";

  bool finished = false;
  // Runs on both ways out. If an exception arrives before finished is set, the tables, index maps
  // and current_file are still held and are released here. The order matters: clean_parser needs
  // the local tables, and these must be freed before saved.restore() overwrites their pointers.
  auto exit_compile = [&]() {
    if (parser) yypstate_delete(parser);
    std::setlocale(LC_ALL, restore_locale.c_str());
    if (!finished) {
      clean_parser();
      free_index_maps();
      if (current_file) free_string(current_file);
    }
    end_new_file();
    inc_path = inc_list;
    std::free(locals);
    std::free(type_of_locals);
    int errors = num_parse_error;
    saved.restore();
    num_parse_error = errors;
    current_file = nullptr;
    g_compile.filename = nullptr;
    guard = false;
    active_scanner = nullptr;
    lpc_lex_destroy(scanner);
  };

  try {
    function_context.num_parameters = -1;
    std::free(inherit_file);
    inherit_file = nullptr;
    inherit_file_source.clear();
    num_parse_error = 0;
    g_compile.warnings_kept = g_compile.warnings_dropped = 0;
    lex_fatal = 0;
    global_modifiers = 0;
    var_defined = false;
    context = 0;
    num_refs = 0;
    exact_types = 0;
    comp_trees[0] = comp_trees[1] = nullptr;
    // The old block pointers are replaced without being freed because they now live in saved.
    for (mem_block_t &m : mem_block) {
      m.block = static_cast<char *>(std::malloc(4096));
      if (!m.block) throw std::bad_alloc();
      m.current_size = 0;
      m.max_size = 4096;
    }
    std::memset(string_tags, 0, sizeof string_tags);
    freed_string = -1;
    free_index_maps();
    generate_reset();
    current_file = make_shared_string(name);
    // The string table is empty at this point, so the file name takes slot 0 and the main file
    // gets id 1.
    current_file_id = store_prog_string(name) + 1;
    // The master may give each file its own include directories.
    inc_path = inc_list;
    if (g_compile.vm_context && hook_master_include_path) {
      std::optional<std::vector<std::string>> dirs =
          hook_master_include_path("/" + std::string(current_file));
      if (dirs) inc_path = std::move(*dirs);
    }
    // The classes of the simulated efuns are known to every program.
    if (simul_efun_ob && simul_efun_ob->obname && *simul_efun_ob->obname) {
      copy_structures(simul_efun_ob->prog);
    }

    bool from_fd = prolog_source_is_fd;
    int fd = prolog_source_fd;
    prolog_source_is_fd = false;
    prolog_source_fd = -1;
    std::pair<char *, size_t> prepared;
    source_stream_t *stream = nullptr;
    if (from_fd) {
      // A long file is read in pieces as the scan goes; the loader closes it.
      source_text_t text;
      if (source_open(fd, false, &text)) {
        prepared = {text.text, text.length};
        stream = text.stream;
      } else {
        // No scan starts after a failed open, so messages still held from before are dropped here
        // and the failure is reported alone.
        g_compile.diags.clear();
        yyerror("%s", source_failure_message(text.changed, false));
      }
    } else {
      prepared = scratch_prepare_text(source.data(), source.size());
    }
    if (prepared.first) start_new_file_prepared(prepared.first, prepared.second, scanner, stream);
    if (g_compile.opt_no_optimize) pragmas &= ~PRAGMA_OPTIMIZE;
    func_present = false;

    // A source that can no longer be read as it was opened ends the parse
    // where the scanner found it, with the error reported there.
    try {
      if (!prepared.first) {
        // Nothing to parse.
      } else if (token_sink) {
        // The end token stops this loop and is not collected. The parser loop below does pass it
        // on, because the parser needs it to complete the parse.
        for (;;) {
          YYSTYPE value;
          YYLTYPE location = {};
          int token = lpc_lex_next(&value, &location, scanner);
          if (token <= 0) break;
          check_eval_limit();
          token_sink->push_back(describe_token(token, value, location));
        }
      } else if (!(parser = yypstate_new())) {
        yyerror("memory exhausted");
      } else {
        int status;
        // The end of input keeps the location of the token before it.
        YYLTYPE location = {};
        do {
          YYSTYPE value;
          int token = lpc_lex_next(&value, &location, scanner);
          // A compile answers the evaluation limit as LPC code does.
          check_eval_limit();
          status = yypush_parse(parser, token, &value, &location);
        } while (status == YYPUSH_MORE);
      }
    } catch (const compile_ended_t &) {
    }
    if (inherit_file) {
      // Stopped at an inherit that is not loaded: the loader loads it and
      // compiles this file again.
    } else if (num_parse_error == 0 && lex_fatal == 0) {
      // The dumps come before finish_compile, which wraps the initialiser tree in a function; they
      // show the trees as they were parsed.
      if (g_compile.opt_dump_ast) {
        printf(";;; AST %s -- TREE_MAIN\n", name ? name : "?");
        dump_tree(comp_trees[TREE_MAIN]);
        printf("\n;;; AST -- TREE_INIT\n");
        dump_tree(comp_trees[TREE_INIT]);
        printf("\n");
      }
      if (g_compile.opt_dump_ast_json) {
        dump_program_ast_json(name, comp_trees[TREE_MAIN], comp_trees[TREE_INIT]);
      }
      // A token scan builds no trees, so both the callback and the assembly are skipped.
      if (on_trees && !token_sink) on_trees(comp_trees[TREE_MAIN], comp_trees[TREE_INIT]);
      if (result && !token_sink) *result = finish_compile();
    } else if (num_parse_error == 0) {
      num_parse_error = 1;  // a fatal scanner error always fails the compile
    }
    report_dropped_warnings();
    if (result && *result) {
      release_assembled_compile();
      // One reference for the new program, and one for each program in its inherit list, which it
      // points to for as long as it exists.
      reference_prog(*result, "epilog");
      for (int i = 0; i < (*result)->num_inherited; i++) {
        reference_prog((*result)->inherit[i].prog, "inheritance");
      }
    } else {
      clean_parser();
      free_index_maps();
      free_string(current_file);
    }
    // Tells exit_compile that the tables and current_file are already dealt with, so that it does
    // not release them a second time.
    finished = true;
  } catch (...) {
    exit_compile();
    throw;
  }
  exit_compile();
  return num_parse_error;
}

}  // namespace

// The trees are released once on_trees has returned, along with the string table their indexes
// refer to, so the callback must copy what it wants to keep.
int compile_front_end(std::string_view source, const char *name, vm_context_t *vm_context,
                      const std::function<void(parse_node_t *, parse_node_t *)> &on_trees) {
  return run_compile(source, name, vm_context, on_trees, nullptr);
}

// Returns null after errors and also when the parse stopped at an inherit that is not loaded; a
// non-null inherit_file tells the second case. A returned program already carries one reference.
program_t *compile_file(std::string_view source, const char *name, vm_context_t *vm_context) {
  program_t *prog = nullptr;
  run_compile(source, name, vm_context, nullptr, &prog);
  return prog;
}

// Passes no vm context, so the master is not asked for include directories. After errors the
// callback is not run, and ast_text and strings stay empty; num_errors and diags tell why.
front_end_result_t compile_to_ast(std::string_view source, const char *name) {
  front_end_result_t result;
  bool quiet = g_compile.diags_quiet;
  g_compile.diags_quiet = true;
  try {
    result.num_errors = compile_front_end(source, name, nullptr, [&](parse_node_t *m, parse_node_t *i) {
      // Everything is turned into text inside the callback, while the trees and the string table
      // still exist.
      result.ast_text = dump_tree_text(m) + "\n;;\n" + dump_tree_text(i);
      for (int k = 0; k < area_count<const char *>(AREA_STRINGS); k++) {
        result.strings.emplace_back(prog_string_view(k));
      }
    });
  } catch (...) {
    // The caller's setting has to come back on this path too, or later compiles would stay quiet.
    g_compile.diags_quiet = quiet;
    throw;
  }
  g_compile.diags_quiet = quiet;
  result.diags = g_compile.diags;
  return result;
}

// Scans the whole source without parsing it and returns the tokens in order. The errors go to the
// caller only if errors is not null.
std::vector<scanned_token_t> scan_source(std::string_view source, const char *name,
                                         front_end_result_t *errors) {
  std::vector<scanned_token_t> tokens;
  // Points at a local vector, so it must be cleared on both ways out. Otherwise the next compile
  // would skip its parse and write to a vector that no longer exists.
  token_sink = &tokens;
  bool quiet = g_compile.diags_quiet;
  g_compile.diags_quiet = true;
  try {
    int n = compile_front_end(source, name, nullptr, nullptr);
    if (errors) {
      errors->num_errors = n;
      errors->diags = g_compile.diags;
    }
  } catch (...) {
    token_sink = nullptr;
    g_compile.diags_quiet = quiet;
    throw;
  }
  token_sink = nullptr;
  g_compile.diags_quiet = quiet;
  return tokens;
}
