// get_config and set_config: the loaded configuration read and changed by
// slot position (string keys 0..255, integer keys 256..511).
#include <cstdint>
#include <cstring>

#include "base/internal/rc.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

// Whether the integer key at slot is a size or limit ("maximum ...").
static bool is_limit_key(int slot) {
  for (const FlagEntry &f : INT_FLAGS) {
    if (f.pos == CONFIG_INT_BASE + slot) return std::strncmp(f.key, "maximum ", 8) == 0;
  }
  return false;
}

void f_get_config() {
  auto pos = static_cast<uint32_t>(sp->u.number);
  if (pos >= CONFIG_INT_BASE && pos < CONFIG_INT_BASE + NUM_CONFIG_INTS) {
    sp->u.number = CONFIG_INT(pos - CONFIG_INT_BASE);
    return;
  }
  // Every string slot holds a text once the configuration is read.
  if (pos >= NUM_CONFIG_STRS || !CONFIG_STR(pos)) error("Bad argument to get_config()\n");
  pop_stack();
  // The configuration file may hold any bytes (a name in latin-1).
  push_malloced_string(outside_string(CONFIG_STR(pos), strlen(CONFIG_STR(pos))));
}

void f_set_config() {
  LPC_INT pos = (sp - 1)->u.number;
  if (pos > CONFIG_INT_BASE + NUM_CONFIG_INTS - 1 || pos < 0)
    error("Bad 1st argument to set_config()\n");
  if (pos < CONFIG_INT_BASE) error("Can not set string config through set_config() yet.\n");
  if (sp->type != T_NUMBER) error("Bad 2nd argument to set_config()\n");
  int slot = static_cast<int>(pos - CONFIG_INT_BASE);
  // The slots are 32 bits wide.
  auto value = static_cast<int32_t>(static_cast<uint32_t>(sp->u.number));
  // A negative size or limit would make every later check fail or wrap.
  if (is_limit_key(slot) && (sp->u.number < 0 || value < 0))
    error("Bad 2nd argument to set_config()\n");
  CONFIG_INT(slot) = value;
  pop_2_elems();
  // The trace switches are read from the configuration.
  refresh_vm_trace_flags();
}
