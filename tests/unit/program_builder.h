// Test helper: builds program_t records by hand, laid out in one allocation
// as the compiler lays them out, so that releasing them exercises the real
// release path.  Needs the shared-string table.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/internal/stralloc.h"
#include "vm/internal/base/program.h"

struct test_function {
  const char *name;
  uint16_t flags = 0;  // function_flags word of its own slot
};

struct test_inherit {
  program_t *prog;  // gains one reference
};

// Inherits are placed one after the other: each covers all runtime slots and
// variables of its program.  Inherited slots get FN_INHERITED (0x1) unless
// overridden through `slot_flags` (index = runtime slot).
inline program_t *build_program(const char *file, std::vector<test_function> own,
                                std::vector<test_inherit> inherits = {},
                                std::vector<const char *> vars = {},
                                std::vector<std::pair<int, uint16_t>> slot_flags = {}) {
  int n_inh = static_cast<int>(inherits.size());
  int n_fun = static_cast<int>(own.size());
  int n_var = static_cast<int>(vars.size());
  int last_inherited = 0, inherited_vars = 0;
  for (auto &i : inherits) {
    last_inherited += i.prog->last_inherited + i.prog->num_functions_defined;
    inherited_vars += i.prog->num_variables_total;
  }
  size_t size = sizeof(program_t) + sizeof(function_t) * n_fun +
                sizeof(uint16_t) * (last_inherited + n_fun) + sizeof(inherit_t) * n_inh +
                sizeof(char *) * n_var + 16;
  auto *block = static_cast<char *>(calloc(1, size));
  auto *prog = reinterpret_cast<program_t *>(block);
  char *p = block + sizeof(program_t);
  prog->function_table = reinterpret_cast<function_t *>(p);
  p += sizeof(function_t) * n_fun;
  prog->inherit = n_inh ? reinterpret_cast<inherit_t *>(p) : nullptr;
  p += sizeof(inherit_t) * n_inh;
  prog->variable_table = reinterpret_cast<char **>(p);
  p += sizeof(char *) * n_var;
  prog->function_flags = reinterpret_cast<uint16_t *>(p);

  prog->filename = make_shared_string(file);
  prog->ref = 1;
  prog->total_size = static_cast<int>(size);
  prog->last_inherited = static_cast<uint16_t>(last_inherited);
  prog->num_functions_defined = static_cast<uint16_t>(n_fun);
  prog->num_inherited = static_cast<uint16_t>(n_inh);
  prog->num_variables_defined = static_cast<uint16_t>(n_var);
  prog->num_variables_total = static_cast<uint16_t>(inherited_vars + n_var);

  int foff = 0, voff = 0;
  for (int i = 0; i < n_inh; i++) {
    program_t *ip = inherits[i].prog;
    ip->ref++;
    prog->inherit[i] = {ip, static_cast<uint16_t>(foff), static_cast<uint16_t>(voff), 0};
    foff += ip->last_inherited + ip->num_functions_defined;
    voff += ip->num_variables_total;
  }
  for (int s = 0; s < last_inherited; s++) prog->function_flags[s] = 0x1;
  for (int i = 0; i < n_fun; i++) {
    prog->function_table[i].funcname = make_shared_string(own[i].name);
    prog->function_flags[last_inherited + i] = own[i].flags;
  }
  for (auto &[slot, flags] : slot_flags) prog->function_flags[slot] = flags;
  for (int i = 0; i < n_var; i++) prog->variable_table[i] = make_shared_string(vars[i]);

  total_num_prog_blocks++;
  total_prog_block_size += size;
  return prog;
}
