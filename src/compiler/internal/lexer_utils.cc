/*
 * Gives printable names for instruction numbers and splits the configured include directories into
 * the search list.
 */
#include "compiler/internal/lexer_utils.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/internal/file.h"
#include "base/internal/log.h"
#include "compiler/internal/includes.h"

#include "vm/internal/base/instrs.h"

const char *query_instr_name(int instr) {
  static char buf[20];
  // The unsigned cast turns a negative number into a huge one, so this one test covers both ends
  // of the table.
  if (static_cast<unsigned>(instr) >= static_cast<unsigned>(MAX_INSTRS)) {
    snprintf(buf, sizeof buf, "op_invalid");
    return buf;
  }
  const char *name = instrs[instr].name;
  if (name) return name[0] == '_' ? name + 1 : name;
  snprintf(buf, sizeof buf, "op%d", instr);
  return buf;
}

void set_inc_list(const char *list) {
  inc_list.clear();
  std::string all = list ? list : "";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string piece = all.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // Only one leading '/' goes: "/a::b" gives "a" and "b", while a lone "/" becomes an empty
    // entry that is kept.
    if (piece[0] == '/') piece.erase(0, 1);
    if (!piece.empty() && !legal_path(piece.c_str())) {
      debug_message("'include dirs' must give paths without any '..'\n");
      std::exit(-1);
    }
    inc_list.push_back(piece);
  }
  inc_path = inc_list;
}
