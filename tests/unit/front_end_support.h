// Set-up shared by the compiler front-end tests.
#pragma once

#include <string>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/compiler_utils.h"
#include "compiler/internal/ast_dump.h"
#include "compiler/internal/identifiers.h"

// Brings up what a compile needs, afresh for every test: the shared-string
// table, the instruction table and the identifier table.  A test that ran
// before in the same process may have torn the string table down.
inline void front_end_setup() {
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
  CONFIG_INT(CFG_HASH_TABLE_SIZE) = 1024;
  deinit_strings();
  init_strings();
  init_instrs();
  init_identifier_table();
}

// The rendered text of every diagnostic of the last compile, one per line.
inline std::string rendered_diagnostics(const front_end_result_t &r) {
  std::string out;
  for (const Diagnostic &d : r.diags) out += render_diagnostic(d, false) + "\n";
  return out;
}
