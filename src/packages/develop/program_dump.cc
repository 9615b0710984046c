// dump_prog(ob, flags, file): the program dump of an object's program,
// written to a file of the mudlib that the master lets the caller write.
#include <cstdio>

#include "base/internal/regular_file.h"
#include "compiler/internal/disassembler.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"
#include "vm/internal/valid_path.h"

namespace {

// Closes the dump file also when the dump is left by an error.
struct FileCloser {
  FILE *f;
  ~FileCloser() { std::fclose(f); }
};

}  // namespace

void f_dump_prog() {
  int num_arg = st_num_arg;  // the master's "valid_write" runs efuns of its own
  svalue_t *arg = sp - num_arg + 1;
  if (arg[0].type != T_OBJECT) bad_argument(&arg[0], T_OBJECT, 1, EFUN_dump_prog);
  int flags = num_arg >= 2 && arg[1].type == T_NUMBER ? (int)arg[1].u.number : 0;
  const char *file = num_arg >= 3 && arg[2].type == T_STRING ? c_string_arg(&arg[2], 3, "dump_prog") : "/PROG_DUMP";
  program_t *prog = arg[0].u.ob->prog;
  if (!prog) error("No program for object.\n");

  const char *path = check_valid_path(file, current_object, "dumpallobj", 1);
  if (!path) error("Invalid path '%s' for writing.\n", file);
  FILE *f = fopen_regular_file(path, "w");
  if (!f) error("Unable to open '/%s' for writing.\n", path);
  {
    FileCloser closer{f};
    dump_prog(prog, f, flags);
  }
  pop_n_elems(num_arg);
}
