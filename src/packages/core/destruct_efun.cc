// The destruct efun.
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/svalue.h"
#include "vm/internal/destruct.h"

// destruct(object ob = this_object()): destruction also turns every value of
// ob on the stack (the argument included) into 0, so the pop below releases
// nothing of ob.
void f_destruct() {
  if (sp->type == T_OBJECT) destruct_object(sp->u.ob);
  pop_stack();
}
