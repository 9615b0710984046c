#include "compiler/internal/lexer_utils.h"

#include <cstdio>

#include "vm/internal/base/instrs.h"

const char *query_instr_name(int instr) {
  static char buf[20];
  if (static_cast<unsigned>(instr) >= static_cast<unsigned>(MAX_INSTRS)) {
    snprintf(buf, sizeof buf, "op_invalid");
    return buf;
  }
  const char *name = instrs[instr].name;
  if (name) return name[0] == '_' ? name + 1 : name;
  snprintf(buf, sizeof buf, "op%d", instr);
  return buf;
}
