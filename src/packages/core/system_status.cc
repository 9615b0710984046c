// shutdown: the orderly end of the process, asked for by LPC code.
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/shutdown.h"

void f_shutdown() {
  int exit_code = 0;
  if (st_num_arg > 0) {
    if (sp->type != T_NUMBER) bad_arg(1, EFUN_shutdown);
    exit_code = static_cast<int>(sp->u.number);
    pop_stack();
  }
  shutdownYarnd(exit_code);
}
