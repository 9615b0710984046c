// Object efuns: finding and loading objects by name.
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/object_loader.h"

// find_object(name, load): the loaded object of that name; with load nonzero
// (the load_object form) it is loaded when missing.  Hidden objects the
// current object may not see are not found.
void f_find_object() {
  bool load = sp->u.number != 0;
  sp--;
  object_t *ob = load ? find_object(sp->u.string) : find_object2(sp->u.string);
  free_string_svalue(sp);
  if (ob && object_visible(ob)) {
    add_ref(ob, "f_find_object");
    sp->type = T_OBJECT;
    sp->subtype = 0;
    sp->u.ob = ob;
  } else {
    *sp = const0;
  }
}
