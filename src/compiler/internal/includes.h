// #include: finding the file (the master's include_file first, then the
// includer's directory and the include directories), reading it and
// entering it as a nested scanner buffer; the global include file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The master's answer to "include_file" (the object loader fills the hook).
struct include_answer_t {
  enum kind_t { NONE, NAME, CONTENT, BAD_CONTENT, DENIED } kind = NONE;
  std::string name;                 // NAME: the replacement name
  std::vector<std::string> lines;   // CONTENT: the include's lines
};
// (main file, current file, name as written): null hook = no master.
using include_file_hook_t = include_answer_t (*)(const std::string &main_file,
                                                 const std::string &current_file,
                                                 const std::string &name);
extern include_file_hook_t hook_master_include_file;
// The master's path check of an include candidate: the path to open, or
// nothing when refused.  Null hook = every candidate accepted unchanged.
using include_path_check_t = std::optional<std::string> (*)(const std::string &candidate);
extern include_path_check_t hook_include_path_check;

// The master's include path for one compile ("get_include_path" with the
// file's name): the directories to search, or nothing to keep inc_path.
// Null hook = no master.
using include_path_hook_t = std::optional<std::vector<std::string>> (*)(const std::string &file);
extern include_path_hook_t hook_master_include_path;

// The configured include directories, and those searched by this compile.
extern std::vector<std::string> inc_list;
extern std::vector<std::string> inc_path;

// Carries out one #include; operand is everything after the directive name.
void lpc_lex_handle_include(std::string_view operand, void *scanner);
// Includes the configured global include file, if any, at the start of a scan.
void pp_include_global_file(void *scanner);
// name resolved against the directory of the includer: '.', '..' and
// doubled slashes collapsed, never with a leading '/'.
std::string resolve_include_name(const char *includer, std::string_view name);
