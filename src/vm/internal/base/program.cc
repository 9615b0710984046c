/*
 * Counts the references that keep compiled programs alive and tears a program down once neither
 * kind remains. free_prog passes the last release to deallocate_program, which lowers the
 * statistics totals, gives back the strings and separately owned tables, and may recurse into
 * inherited programs. The other functions number new programs and format pointers as text.
 */
#include "vm/internal/base/program.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/internal/log.h"
#include "base/internal/stralloc.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/call_other_sites.h"
#include "vm/internal/simulate.h"

uint64_t total_num_prog_blocks = 0;
uint64_t total_prog_block_size = 0;

uint32_t next_program_serial() {
  static uint32_t last = 0;
  // After 4294967295 the increment wraps to 0, which is replaced by 1.
  if (++last == 0) last = 1;
  return last;
}

void reference_prog(program_t *prog, const char *from) {
  // Wrapping would free a program that is still in use.
  if (prog->ref == UINT32_MAX) error("Too many references to program /%s.\n", prog->filename);
  prog->ref++;
  debug_log(DBG_d_flag, "reference_prog: /%s ref %d (%s)\n", logged_text(prog->filename).c_str(),
            static_cast<int>(prog->ref), from);
}

void free_prog(program_t **progp) {
  program_t *prog = *progp;
  // The count is unsigned, so the caller must hold a reference: decrementing 0 would wrap and read
  // as still in use.
  if (--prog->ref > 0) {
    *progp = reinterpret_cast<program_t *>(2);
  } else if (prog->func_ref > 0) {
    *progp = reinterpret_cast<program_t *>(3);
  } else {
    deallocate_program(prog);
    *progp = reinterpret_cast<program_t *>(4);
  }
}

void deallocate_program(program_t *prog) {
  debug_log(DBG_d_flag, "free_prog: /%s\n", logged_text(prog->filename).c_str());

  total_num_prog_blocks--;
  total_prog_block_size -= prog->total_size;

  for (int i = 0; i < prog->num_functions_defined; i++) {
    if (prog->function_table[i].funcname) int_free_string(prog->function_table[i].funcname, "free_prog");
  }
  for (int i = 0; i < prog->num_strings; i++) int_free_string(prog->strings[i], "free_prog");
  for (int i = 0; i < prog->num_variables_defined; i++) {
    int_free_string(prog->variable_table[i], "free_prog");
  }

  // An inherited program goes too if this was its last reference, unless function pointers still
  // hold it.
  for (int i = 0; i < prog->num_inherited; i++) {
    program_t *inherited = prog->inherit[i].prog;
    if (--inherited->ref == 0 && inherited->func_ref == 0) deallocate_program(inherited);
  }

  int_free_string(prog->filename, "free_prog");
  free(prog->file_info);
  free_apply_lookup_table(prog);
  free_call_other_sites(prog);
  // The tables read above lie inside this block, so it goes last.
  free(prog);
}

std::string print_program_ptr(const program_t *prog) {
  if (!prog) return "null";
  std::ostringstream os;
  os << static_cast<const void *>(prog) << " (" << prog->filename << ")";
  return os.str();
}

std::string print_pc(const program_t *prog, const char *pc) {
  if (!prog || !pc) return "null";
  char offset[24];
  // Pads to four hex digits: offset 26 prints as 001a.
  snprintf(offset, sizeof offset, "%04x", static_cast<unsigned>(pc - prog->program));
  std::ostringstream os;
  os << static_cast<const void *>(pc) << " (addr: " << offset << ")";
  return os.str();
}
