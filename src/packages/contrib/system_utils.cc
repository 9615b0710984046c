// debug_message: one line of LPC text to the debug log and standard output.
#include "base/internal/log.h"
#include "vm/internal/base/interpret.h"

void f_debug_message() {
  debug_message("%s\n", sp->u.string);
  pop_stack();
}
