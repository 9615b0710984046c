// The compile frame: per-compile state, the compile areas, the program
// string table, the function/variable/local/class tables, compile-time types,
// and the front-end entry that turns a source text into parse trees.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/internal/diagnostic.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/program.h"

struct parse_node_t;
struct ident_hash_elem_t;
struct program_t;

// Marker of a compile that talks to the master object.
struct vm_context_t {};
extern vm_context_t g_driver_vm_context;

struct CompileState {
  const char *filename = nullptr;  // name passed to the compile; not copied
  vm_context_t *vm_context = nullptr;
  std::vector<Diagnostic> diags;   // captured during the compile
  int warnings_kept = 0;           // warnings captured in this compile
  long long warnings_dropped = 0;  // later warnings, counted but not kept
  std::string dropped_file;        // where the first of those was given
  int dropped_line = 0;
  bool diags_quiet = false;        // capture but neither print nor log
  std::vector<std::string> pending_notes;
  std::vector<Diagnostic::FixIt> pending_fixits;
  std::vector<Diagnostic::Range> pending_ranges;
  int pending_caret_line = 0;
  int pending_caret_col = 0;
  std::string next_load_reason;
  std::string current_load_reason;
  int directive_start_line = 0;    // line of the directive being handled, else 0
  bool opt_dump_ast = false;
  bool opt_dump_ast_json = false;
  bool opt_no_optimize = false;
  int class_def_cooldown = 0;      // 2 after a class body, counted down per definition
};
extern CompileState g_compile;

// Compile-time type codes CT_* come with the instruction set.
constexpr uint16_t CT_MOD_MASK = 0x3F00;  // modifier bits of a variable type word
constexpr uint16_t LOCAL_FLAG_REF = 0x0100;
constexpr uint16_t LOCAL_FLAG_UNUSED = 0x0200;

// Function flags and modifiers under the compiler's names; the bits are those
// of the program record's function_flags words.
enum : uint16_t {
  FN_INHERITED = FUNC_INHERITED,
  FN_UNDEFINED = FUNC_UNDEFINED,
  FN_STRICT_TYPES = FUNC_STRICT_TYPES,
  FN_PROTOTYPE = FUNC_PROTOTYPE,
  FN_ELLIPSIS = FUNC_ELLIPSIS,
  FN_VARARGS = FUNC_VARARGS,
  MOD_HIDDEN = DECL_HIDDEN,
  MOD_PRIVATE = DECL_PRIVATE,
  MOD_PROTECTED = DECL_PROTECTED,
  MOD_PUBLIC = DECL_PUBLIC,
  MOD_NOMASK = DECL_NOMASK,
  MOD_NOSAVE = DECL_NOSAVE,
  FN_ALIAS = FUNC_ALIAS,
  MOD_ACCESS_MASK = DECL_ACCESS,
};

// Grammar context bits.
enum : int {
  CTX_LOOP = 0x1,
  CTX_SWITCH = 0x2,
  CTX_SWITCH_STRINGS = 0x4,
  CTX_SWITCH_NUMBERS = 0x8,
  CTX_SWITCH_DEFAULT = 0x10,
  CTX_SWITCH_RANGES = 0x20,
  CTX_SWITCH_ZERO = 0x40,
  CTX_FOREACH = 0x80,
  CTX_SPECIAL = 0x100,
  CTX_ARG_LIST = 0x200,
};

// Compile areas: growable byte arrays, one per table.
struct mem_block_t {
  char *block;
  int current_size;  // bytes in use
  int max_size;      // bytes allocated
};
enum area_t {
  AREA_CODE = 0,
  AREA_FUNCTIONS,
  AREA_STRINGS,
  AREA_VAR_NAMES,
  AREA_VAR_TYPES,
  AREA_LINE_TABLE,
  AREA_FILE_INFO,
  AREA_INHERITS,
  AREA_CLASSES,
  AREA_CLASS_MEMBERS,
  AREA_ARG_TYPES,
  AREA_ARG_TYPE_START,  // int32 per function row: its start in AREA_ARG_TYPES, -1 none
  AREA_UNUSED_12,
  AREA_CASES,
  AREA_STRING_LINKS,
  AREA_STRING_REFS,
  AREA_INCLUDES,
  AREA_UNUSED_17,
  AREA_FUNCTION_DEFS,
  AREA_ALL_VARIABLES,
  NUMAREAS
};
extern mem_block_t mem_block[NUMAREAS];
// Grows area a by n bytes and returns the start of the new bytes.
char *area_grow(int a, int n);
template <typename T> inline T *area_rows(int a) { return reinterpret_cast<T *>(mem_block[a].block); }
template <typename T> inline int area_count(int a) { return mem_block[a].current_size / (int)sizeof(T); }

// One entry of AREA_FUNCTION_DEFS: a function name known to the compile.
struct compiler_temp_t {
  uint16_t flags;
  uint16_t offset;                 // inherited: row of AREA_INHERITS
  uint16_t function_index_offset;  // inherited: slot in that program
  program_t *prog;                 // inherited: the program holding its row; null for this file
  union {
    function_t *func;              // inherited: its row in prog
    long index;                    // this file: row of AREA_FUNCTIONS (function_t)
  };
  compiler_temp_t *next;           // replaced definitions
};

struct variable_t {  // row of AREA_ALL_VARIABLES
  const char *name;  // not owned
  uint16_t type;
};

struct local_info_t {
  int runtime_index;
  parse_node_t *funcptr_default;  // default value of an argument, or null
  ident_hash_elem_t *ihe;
};
constexpr int MAX_LOCAL_SLOTS = 521;

// The next compile reads the open file prolog_source_fd instead of its text
// when prolog_source_is_fd is set (the object loader sets both; a compile
// takes and resets them).
extern int prolog_source_fd;
extern bool prolog_source_is_fd;

// A compile that meets an inherit whose program is not loaded stops and names
// it in inherit_file (a malloc'd copy; null otherwise), with the source the
// master supplied for it in inherit_file_source (empty when none).  The
// object loader loads that file, frees inherit_file (setting it to null),
// empties inherit_file_source and compiles the first file again.
extern char *inherit_file;
extern std::string inherit_file_source;

// Grammar and table state of the compile in progress.
extern int num_parse_error;
extern int context;
extern int exact_types;
extern int global_modifiers;
extern int current_type;
extern bool func_present;
extern bool var_defined;
extern int num_refs;
extern int pending_func_decl_line;
extern parse_node_t *comp_trees[2];
enum { TREE_MAIN = 0, TREE_INIT = 1 };
extern local_info_t *locals_ptr;
extern uint16_t *type_of_locals_ptr;
extern int current_number_of_locals;
extern int max_num_locals;

// qsort comparators over parse_node_t* case labels of AREA_CASES: the default
// label first, then numeric keys ascending / string keys by the address of
// their shared string (key 0, the number label 0, counts as address 0).
int case_compare(const void *a, const void *b);
int string_case_compare(const void *a, const void *b);

// Start-up: the local-variable arrays in force outside a compile (each
// compile works on a pair of its own).
void init_local_tables();

// Program strings.
// The start of text a program keeps as a string (string_length_kept): a
// joined literal arrives cut at the bound's byte.
std::string_view cut_to_string_bound(std::string_view text);
// The slot of str, cut to the string bound, in the program's string table;
// each call holds one more use of the slot.
int store_prog_string(std::string_view str);
void free_prog_string(int num);
std::string_view prog_string_view(int num);
int add_program_file(const char *name);
void save_file_info(int file_id, int lines);
std::string the_file_name(const char *name);
// s with one final ".c" or ".lpc" removed.
std::string without_source_extension(std::string s);

// Tables.
int define_new_function(const char *name, int num_arg, int num_local, int flags, int type);
int define_variable(const char *name, int type);
int define_new_variable(const char *name, int type);
int add_local_name(const char *str, int type, parse_node_t *optional_default_arg_value);
void pop_n_locals(int num);
void free_all_local_names(bool flag);
compiler_temp_t *function_def(int num);
// The definition number a new function name gets, or -1 after reporting
// "Too many functions (limit 32767)": an identifier keeps it in 16 bits.
int next_function_def_number();
function_t *function_row(compiler_temp_t *def);
variable_t *global_variable(int num);

// Classes: a class's number is its row of AREA_CLASSES.
void rule_define_class_members(ident_hash_elem_t *class_ihe, int classname_idx);
// Whether a new class row can still point at its first member (a 16-bit
// index); reports "Too many class members (limit 65535)" when not.
bool class_members_fit();
// Member index of name in class which (its type stored through type), or -1
// with "Class '%s' has no member '%s'".
int lookup_class_member(int which, const char *name, uint16_t *type);
// The member index of name in whichever class has it, or -1.
int lookup_any_class_member_soft(const char *name, uint16_t *type);

// Type text.
std::string get_type_name(int type);
std::string get_two_types(int t1, int t2);
std::string get_type_modifiers(int type);

// The result of running the front end over one source.
struct front_end_result_t {
  int num_errors = 0;
  std::string ast_text;              // S-expression dump of both trees
  std::vector<Diagnostic> diags;     // every captured diagnostic
  std::vector<std::string> strings;  // the program strings, by index
};

// One token as the scanner hands it to the parser.
struct scanned_token_t {
  int token;
  std::string text;  // the value: number, real, string or name; "" for none
  int first_line, first_column, last_column;
};
// Runs the scanner alone over source (as the main file name) and returns
// every token up to the end of input (not included).
std::vector<scanned_token_t> scan_source(std::string_view source, const char *name = "test.c",
                                         front_end_result_t *errors = nullptr);

// Scans and parses source as the file name (relative to the mudlib, no
// leading '/').  On a parse without errors, on_trees sees both trees while
// they are alive.  Raises "Object cannot be loaded during compilation.\n"
// when a compile already runs.  Returns the number of errors.
int compile_front_end(std::string_view source, const char *name, vm_context_t *vm_context,
                      const std::function<void(parse_node_t *main_tree, parse_node_t *init_tree)>
                          &on_trees);
// Compiles source as the file name (relative to the mudlib, with its
// extension) into a program record carrying one reference, or null when
// the compile failed (num_parse_error tells how often).  Raises
// "Object cannot be loaded during compilation.\n" while a compile runs.
program_t *compile_file(std::string_view source, const char *name, vm_context_t *vm_context);
// compile_front_end with quiet diagnostics, returning the text dump.
front_end_result_t compile_to_ast(std::string_view source, const char *name = "test.c");
