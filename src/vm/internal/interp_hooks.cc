#include "vm/internal/interp_hooks.h"

#include <string>

#include "base/internal/log.h"
#include "packages/core/actions.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/livings.h"
#include "packages/ed/ed_session.h"
#include "packages/sockets/socket_io.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/destruct.h"
#include "vm/internal/master.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/otable.h"
#include "vm/internal/simul_efun.h"
#include "vm/internal/simulate.h"

// The master's "object_name" answer, when it is a string without a NUL byte.
const char *hook_master_object_name(object_t *ob) {
  if (!master_ob) return nullptr;
  push_object(ob);
  return c_string_answer(safe_apply_master_ob(APPLY_OBJECT_NAME, 1));
}
bool hook_master_loaded() { return master_ob != nullptr; }

// A failing apply refuses; no master or no such apply allows.
static bool master_permits(svalue_t *v) {
  return v == MASTER_NOT_LOADED || (v && !(v->type == T_NUMBER && v->u.number == 0));
}
bool hook_master_valid_hide(object_t *ob) {
  if (!master_ob) return true;
  push_object(ob);
  return master_permits(safe_apply_master_ob(APPLY_VALID_HIDE, 1));
}
bool hook_master_valid_bind(object_t *binder, object_t *old_owner, object_t *new_owner) {
  if (!master_ob || !master_defines(APPLY_VALID_BIND)) return true;
  push_object(binder);
  push_object(old_owner);
  push_object(new_owner);
  return master_permits(safe_apply_master_ob(APPLY_VALID_BIND, 3));
}

// Loads the object when it is missing.
object_t *hook_find_object(const char *name) { return find_object(name); }

const char *hook_simul_name(int index) { return simul_efun_name(index); }
void hook_call_simul_efun(int index, int num_arg) { call_simul_efun(index, num_arg); }

// Every error lifts the move_or_destruct restriction and forgets the load
// nesting it interrupted.
void hook_error_resets() {
  restrict_destruct = nullptr;
  num_objects_this_thread = 0;
}

int hook_remove_actions(object_t *holder, object_t *definer) { return remove_sent(definer, holder); }
void hook_free_actions(object_t *ob) { free_all_sentences(ob); }
void hook_remove_living_name(object_t *ob) { remove_living_name(ob); }

void hook_close_referencing_sockets(object_t *ob) { close_referencing_sockets(ob); }
void hook_save_ed_buffer(object_t *ob) { save_ed_buffer(ob); }
void hook_ed_process_line(char *line) { ed_process_line(line); }
