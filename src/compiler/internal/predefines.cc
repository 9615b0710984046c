/*
 * Collects name and body pairs into one list at start-up and turns them into the macro records
 * that lookups use. Setters write to the list and raise a version number; predefine_macros
 * compares that number with the one it last built from and rebuilds its table when they differ.
 * Macros whose value depends on the place of use get an empty record in the table, and
 * lpc_lex_builtin_macro works out their text on demand. The configuration and the port table must
 * be loaded before add_predefines reads them.
 */
#include "compiler/internal/predefines.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/version.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/macros.h"
#include "packages/core/string_value.h"

#if defined(__clang__)
#define PREDEF_COMPILER "\"clang++\""
#else
#define PREDEF_COMPILER "\"g++\""
#endif

static std::unordered_map<std::string, PredefMacro> predefines;
// Starts at 1 while the table's built_version starts at 0, so the first lookup builds the table
// even if nothing was added.
static int predefines_version = 1;

void add_predefine(const char *name, int nargs, const char *value) {
  // Raised on each call, even when the body stays the same; this is what makes predefine_macros
  // drop its old table.
  predefines_version++;
  predefines[name] = PredefMacro{false, nargs, value ? value : ""};
}

void add_quoted_predefine(const char *name, const char *value) {
  // The value must not be null here, since it is joined to a std::string before add_predefine
  // could replace a null with an empty body.
  std::string quoted = std::string("\"") + value + "\"";
  add_predefine(name, -1, quoted.c_str());
}

// The build's options, in pairs of name and body.
static const char *const option_defs[] = {
    "__PACKAGE_TRIM__", "", "__HAVE_SYS_TIME_H__", "1",
    "__COMPILER__", PREDEF_COMPILER, "__PACKAGE_UIDS__", "",
    "__HAVE_TIME_H__", "1", "__PACKAGE_CORE__", "",
    "__PACKAGE_DB__", "", "__TIME_WITH_SYS_TIME__", "1",
    "__PACKAGE_FFI__", "", "__PACKAGE_CRYPTO__", "",
    "__ED_INDENT_SPACES__", "4", "__REF_RESERVED_WORD__", "",
    "__PACKAGES_PACKAGES_H__", "", "__CFG_MAX_CALL_DEPTH__", "150",
    "__PACKAGE_COMPRESS__", "", "__SAVE_EXTENSION__", "\".o\"",
    "__PROJECT_VERSION__", nullptr, "__PACKAGE_PCRE__", "",
    "__PACKAGE_MATH__", "", "__SMALL_STRING_SIZE__", "100",
    "__PACKAGE_DEVELOP__", "", "__LARGEST_PRINTABLE_STRING__", "65535",
    "__HAVE_JEMALLOC__", "1", "__PARSE_DEBUG__", "",
    "__PACKAGE_OPS__", "", "__RESTRICTED_ED__", "",
    "__CFG_COMPILER_STACK_SIZE__", "600", "__LARGE_STRING_SIZE__", "1000",
    "__PACKAGE_MATRIX__", "", "__PRIVS__", "",
    "__COMMAND_BUF_SIZE__", "2000", "__OLD_ED__", "",
    "__PACKAGE_PARSER__", "", "__PACKAGE_EXTERNAL__", "",
    "__PACKAGE_CONTRIB__", "", "__HAVE_DIRENT_H__", "1",
    "__STRUCT_CLASS__", "", "__USE_32BIT_ADDRESSES__", "",
    "__CFG_MAX_GLOBAL_VARIABLES__", "65536", "__PACKAGE_SOCKETS__", "",
    "__SAVE_GZ_EXTENSION__", "\".o.gz\"", "__HAVE_SIGNAL_H__", "1",
    "__DEFAULT_PRAGMAS__", "PRAGMA_WARNINGS + PRAGMA_SAVE_TYPES + PRAGMA_ERROR_CONTEXT + PRAGMA_OPTIMIZE",
    "__MAX_SAVE_SVALUE_DEPTH__", "100",
    "__AUTO_SETEUID__", "", "__HAVE_SYS_STAT_H__", "1",
    "__CXXFLAGS__", "\"Broken\"", "__ED_TAB_WIDTH__", "8",
    "__PACKAGE_SHA1__", "", "__STRUCT_STRUCT__", "",
    "__PACKAGE_ASYNC__", "", "__CFG_EVALUATOR_STACK_SIZE__", "65536",
    "__PACKAGE_MUDLIB_STATS__", "", "__SENSIBLE_MODIFIERS__", "",
};
// 108 strings are 54 pairs. A lost comma would merge two neighbouring literals and shift the names
// and bodies after it by one; the count catches that at compile time.
static_assert(sizeof option_defs / sizeof option_defs[0] == 108);

// The behaviour switches of the configuration, predefined when on.
static const struct {
  const char *name;
  int slot;
} config_switches[] = {
    {"__SANE_EXPLODE_STRING__", CFG_SANE_EXPLODE_STRING},
    {"__REVERSIBLE_EXPLODE_STRING__", CFG_REVERSIBLE_EXPLODE_STRING},
    {"__SANE_SORTING__", CFG_SANE_SORTING},
    {"__CALL_OTHER_TYPE_CHECK__", CFG_CALL_OTHER_TYPE_CHECK},
    {"__CALL_OTHER_WARN__", CFG_CALL_OTHER_WARN},
    {"__MUDLIB_ERROR_HANDLER__", CFG_MUDLIB_ERROR_HANDLER},
    {"__NO_RESETS__", CFG_NO_RESETS},
    {"__LAZY_RESETS__", CFG_LAZY_RESETS},
    {"__RANDOMIZED_RESETS__", CFG_RANDOMIZED_RESETS},
    {"__THIS_PLAYER_IN_CALL_OUT__", CFG_THIS_PLAYER_IN_CALL_OUT},
    {"__TRACE__", CFG_TRACE},
    {"__TRACE_CODE__", CFG_TRACE_CODE},
    {"__INTERACTIVE_CATCH_TELL__", CFG_INTERACTIVE_CATCH_TELL},
    {"__RECEIVE_SNOOP__", CFG_RECEIVE_SNOOP},
    {"__SNOOP_SHADOWED__", CFG_SNOOP_SHADOWED},
    {"__REVERSE_DEFER__", CFG_REVERSE_DEFER},
    {"__HAS_CONSOLE__", CFG_HAS_CONSOLE},
    {"__NONINTERACTIVE_STDERR_WRITE__", CFG_NONINTERACTIVE_STDERR_WRITE},
    {"__TRAP_CRASHES__", CFG_TRAP_CRASHES},
    {"__OLD_TYPE_BEHAVIOR__", CFG_OLD_TYPE_BEHAVIOR},
    {"__OLD_RANGE_BEHAVIOR__", CFG_OLD_RANGE_BEHAVIOR},
    {"__WARN_OLD_RANGE_BEHAVIOR__", CFG_WARN_OLD_RANGE_BEHAVIOR},
    {"__SUPPRESS_ARGUMENT_WARNINGS__", CFG_SUPPRESS_ARGUMENT_WARNINGS},
};

// A name set twice keeps its last body, so the order of the calls decides where the entries here
// and those in option_defs overlap. Nothing is removed, so a second call adds to or replaces what
// the first one left.
void add_predefines() {
  std::string version = build_version();
  // Sized for the longest number printed into it: DBL_MAX under %f takes 309 digits, a point and 6
  // decimals, 316 characters plus the terminator.
  char buf[400];
  add_predefine("YARND", -1, "");
  add_predefine("ZORVANE", -1, "");
  add_predefine("__PACKAGE_DB__", -1, "");
  add_predefine("__USE_SQLITE3__", -1, "2");
  add_predefine("__DEFAULT_DB__", -1, "2");
  add_predefine("__GET_CHAR_IS_BUFFERED__", -1, "");
  add_predefine("__DSLIB__", -1, "");
  add_predefine("__PACKAGE_FFI__", -1, "");
  add_quoted_predefine("__VERSION__", version.c_str());
  std::snprintf(buf, sizeof buf, "%d", external_port[0].port);
  add_predefine("__PORT__", -1, buf);
  // Kept in a variable that outlives the loop, because body points into it. The list stores its
  // own copy of the text.
  std::string quoted_version = "\"" + version + "\"";
  for (size_t i = 0; i < sizeof option_defs / sizeof option_defs[0]; i += 2) {
    // A null body stands for the quoted build version, which is known at run time and so cannot
    // sit in the static table.
    const char *body = option_defs[i + 1] ? option_defs[i + 1] : quoted_version.c_str();
    add_predefine(option_defs[i], -1, body);
  }
  add_quoted_predefine("__ARCH__", build_platform());
  add_predefine("__COMPILER__", -1, PREDEF_COMPILER);
  add_predefine("__CXXFLAGS__", -1, "\"Broken\"");
  // A string literal must be UTF-8; the configuration may hold any bytes.
  const char *mud_name = config_str[CFG_MUD_NAME] ? config_str[CFG_MUD_NAME] : "";
  add_quoted_predefine("MUD_NAME", outside_text(mud_name, strlen(mud_name)).c_str());
  add_predefine("HAS_ED", -1, "");
  add_predefine("HAS_PRINTF", -1, "");
  add_predefine("HAS_DEBUG_LEVEL", -1, "");
  add_predefine("SIZEOFINT", -1, "8");
  add_predefine("MAX_INT", -1, "9223372036854775807");
  add_predefine("MIN_INT", -1, "-9223372036854775808");
  std::snprintf(buf, sizeof buf, "%f", DBL_MAX);
  add_predefine("MAX_FLOAT", -1, buf);
  std::snprintf(buf, sizeof buf, "%f", DBL_MIN);
  add_predefine("MIN_FLOAT", -1, buf);
  for (const char *name : {"__CACHE_STATS__", "__STRING_STATS__", "__CLASS_STATS__",
                           "__ARRAY_STATS__", "__CALLOUT_HANDLES__", "__ARGUMENTS_IN_TRACEBACK__",
                           "__LOCALS_IN_TRACEBACK__", "__DEBUG_MACRO__"}) {
    add_predefine(name, -1, "");
  }
  // A switch that is off gets no entry at all rather than a body of 0, so LPC code must test these
  // names with #ifdef or defined().
  for (const auto &s : config_switches) {
    if (CONFIG_INT(s.slot)) add_predefine(s.name, -1, "");
  }
}

void list_predefines() {
  // Sorts pointers to the entries, as the map itself has no order and copying the bodies is
  // needless. The pointers hold because the list does not change during the listing.
  std::vector<const std::pair<const std::string, PredefMacro> *> sorted;
  for (const auto &entry : predefines) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto *a, auto *b) { return a->first < b->first; });
  debug_message("==== LPC Predefines ====\n");
  for (auto *entry : sorted) {
    debug_message("#define %s %s\n", entry->first.c_str(), entry->second.body.c_str());
  }
  debug_message("========================\n");
}

// The returned table is shared and is cleared on a rebuild, so a pointer to one of its records
// must not be kept across an add_predefine and the next call here.
const std::unordered_map<std::string, PpMacro> &predefine_macros() {
  static std::unordered_map<std::string, PpMacro> table;
  static int built_version = 0;
  if (built_version == predefines_version) return table;
  table.clear();
  for (const auto &[name, p] : predefines) {
    PpMacro m;
    m.is_function_like = p.is_function_like;
    m.is_predefined = true;
    m.body = p.body;
    table[name] = std::move(m);
  }
  // These records exist so that a lookup finds the names and #define and #undef refuse them. Their
  // bodies stay empty because lpc_lex_builtin_macro supplies the value. They come after the list,
  // so they replace an entry of the same name.
  for (const char *name : {"__FILE__", "__LINE__", "__DIR__"}) {
    PpMacro m;
    m.is_predefined = true;
    table[name] = std::move(m);
  }
  built_version = predefines_version;
  return table;
}

// Appends to out and leaves it untouched when the name is not one of the three. __LINE__ gives
// bare digits, the other two a string literal made by stringize.
bool lpc_lex_builtin_macro(std::string_view name, std::string &out) {
  if (name == "__LINE__") {
    out += std::to_string(lpc_lex_current_line_ref());
    return true;
  }
  bool dir = name == "__DIR__";
  if (!dir && name != "__FILE__") return false;
  std::string path = !current_file                ? std::string("/unknown")
                     : current_file[0] == '/'     ? std::string(current_file)
                                                  : "/" + std::string(current_file);
  if (dir) path.erase(path.rfind('/') + 1);
  out += stringize(path);
  return true;
}
