#include "vm/internal/interp_hooks.h"

#include <string>

#include "base/internal/log.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/otable.h"
#include "vm/internal/simulate.h"

// Stand-in: no master object exists yet.
const char *hook_master_object_name(object_t *) { return nullptr; }
bool hook_master_loaded() { return false; }
svalue_t *hook_call_master_error_handler(int num_arg, bool) {
  pop_n_elems(num_arg);
  return nullptr;
}

// Stand-in: the array form of the call trace comes with the trace module.
array_t *hook_svalue_trace() { return &the_null_array; }
bool hook_master_valid_hide(object_t *) { return true; }
bool hook_master_valid_bind(object_t *, object_t *, object_t *) { return true; }

// Stand-in: replace_program requests come with the core efuns.
bool hook_pending_replace_program(object_t *) { return false; }

// Stand-in: the loader will load the object when it is missing; until then
// only loaded objects are found.
object_t *hook_find_object(const char *name) {
  while (*name == '/') name++;
  std::string key(name);
  if (key.size() > 2 && key.compare(key.size() - 2, 2, ".c") == 0) key.resize(key.size() - 2);
  return ObjectTable::instance()->find(key);
}

// Stand-in: no simulated-efun object exists yet.
const char *hook_simul_name(int) { return nullptr; }
void hook_call_simul_efun(int index, int) {
  error("Simulated efun %d called, but simulated efuns are not available yet.\n", index);
}

// Stand-in: destruction, loading, usage statistics, connections and heart
// beats come with their modules.
void hook_error_resets() {}
void hook_count_error(object_t *) {}
void hook_tell_error_to_user(const char *) {}

// Stand-in: call traces come with the trace module; nothing is written.
const char *hook_dump_trace(int) { return nullptr; }

// Stand-in: program dumps come with the compiler's disassembler.
void hook_dump_prog(program_t *, FILE *f, int) { std::fputs("(program dump not available)\n", f); }

// Stand-in: without the compiler's renderer the warning goes to the debug log
// in its plain form.
void hook_smart_log(const char *file, int line, const char *msg, int) {
  debug_message("/%s:%d: warning: %s\n", file, line, msg);
}

// Stand-in: usage statistics come with their package.
void hook_save_stat_files() {}
