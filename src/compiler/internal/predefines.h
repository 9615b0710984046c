// The predefined macros: the list collected at start-up from the build and
// the configuration, the table of macro records built from it, and the
// built-in macros __LINE__, __FILE__ and __DIR__ whose value depends on
// where they are used.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

struct PpMacro;

// One entry of the predefined list.  Every entry is object-like.
struct PredefMacro {
  bool is_function_like = false;
  int nargs = -1;
  std::string body;
};

// Sets name's entry (replacing an earlier one); a null value is an empty body.
void add_predefine(const char *name, int nargs, const char *value);
// add_predefine with the value between double quotes (nothing escaped).
void add_quoted_predefine(const char *name, const char *value);
// Fills the list from the build and the loaded configuration.
void add_predefines();
// The start-up listing: sorted "#define NAME BODY" lines through debug_message.
void list_predefines();

// The predefined table, rebuilt when the list changed since it was built.
const std::unordered_map<std::string, PpMacro> &predefine_macros();

// True when name is __LINE__, __FILE__ or __DIR__, with its value appended
// to out.
bool lpc_lex_builtin_macro(std::string_view name, std::string &out);
