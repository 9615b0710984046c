/*
 * Carries an object from allocation to release, along with the driver's calls into it and the
 * stack of saved command givers. A record starts with one reference; call_create then runs the
 * variable initialiser and "create", and reset_object later repeats the scheduling around "reset".
 * When the last reference goes, the inline free_object in the header calls dealloc_object, which
 * accepts only an object already marked destructed. The near-limit functions are the slow paths of
 * the header's inline counting.
 */
#include "vm/internal/base/object.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "backend.h"
#include "base/internal/checked_int.h"
#include "base/internal/log.h"
#include "base/internal/port.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/program.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/otable.h"
#include "vm/internal/simulate.h"

object_t *obj_list = nullptr;
object_t *obj_list_destruct = nullptr;

uint64_t tot_alloc_object = 0;
uint64_t tot_alloc_object_size = 0;

object_t *command_giver = nullptr;
object_t *current_interactive = nullptr;
object_t *command_giver_stack[CG_STACK_SIZE];
// Points at the newest saved entry. Saving increments before it writes, so cgsp equal to the array
// start means nothing is saved.
object_t **cgsp = command_giver_stack;

// Bytes charged for an object with num_var variables: the record plus at
// least one value slot.
static uint64_t object_size(int num_var) {
  return sizeof(object_t) + sizeof(svalue_t) * static_cast<uint64_t>(num_var > 1 ? num_var : 1);
}

object_t *get_empty_object(int num_var) {
  int slots = num_var > 1 ? num_var : 1;
  tot_alloc_object++;
  tot_alloc_object_size += object_size(num_var);

  auto *ob = static_cast<object_t *>(malloc(sizeof(object_t)));
  auto *variables = static_cast<svalue_t *>(malloc(sizeof(svalue_t) * slots));
  if (!ob || !variables) fatal("get_empty_object: out of memory for %d variables", num_var);
  *ob = object_t{};
  ob->ref = 1;
  ob->variables = variables;
  for (int i = 0; i < slots; i++) ob->variables[i] = const0u;
  return ob;
}

void refuse_ref(const object_t *ob) { error("Too many references to object /%s.\n", ob->obname); }

// The inline add_ref comes here once the count is 0xFFFFFFF7 or more. Eight further references are
// granted with a warning, bringing the count to 0xFFFFFFFF; the next one raises an error and
// leaves the count alone.
void add_ref_near_limit(object_t *ob, const char *from) {
  // Wrapping would free an object that is still held.
  if (ob->ref == 0xFFFFFFFFu) refuse_ref(ob);
  debug_message("Ref count dangerously high: %s (%d) calling from %s\n", logged_text(ob->obname).c_str(),
                static_cast<int>(ob->ref + 1), from);
  ob->ref++;
}

void dealloc_object(object_t *ob, const char *from) {
  debug_log(DBG_d_flag, "free_object: /%s.\n", logged_text(ob->obname).c_str());
  if (!(ob->flags & O_DESTRUCTED)) {
    fatal("FATAL: Object %p /%s ref count 0, but not destructed (from %s).\n",
          static_cast<void *>(ob), ob->obname, from);
  }

  if (program_t *prog = ob->prog) {
    prog->ref--;
    // The charge is worked out again from the program's variable count, so this must come before
    // deallocate_program can free the program.
    tot_alloc_object_size -= object_size(prog->num_variables_total);
    if (prog->ref == 0 && prog->func_ref == 0) deallocate_program(prog);
    ob->prog = nullptr;
  }

  // The values were released at destruction; only the block remains.
  free(ob->variables);
  ob->variables = nullptr;

  if (ob->replaced_program) {
    free_malloc_string(ob->replaced_program);
    ob->replaced_program = nullptr;
  }
  if (ob->privs) {
    int_free_string(ob->privs, "dealloc_object");
    ob->privs = nullptr;
  }

  // Destruction unregisters an object; one released without it must not
  // leave its links in the name table.
  ObjectTable::instance()->remove(ob);
  if (ob->obname) {
    debug_log(DBG_d_flag, "Free object /%s\n", logged_text(ob->obname).c_str());
    free(ob->obname);
    ob->obname = nullptr;
  }

  // The list head has no predecessor and needs its own case. An object that is neither the head
  // nor has a prev_all is treated as unlinked and left alone.
  if (ob == obj_list_destruct) {
    obj_list_destruct = ob->next_all;
    if (obj_list_destruct) obj_list_destruct->prev_all = nullptr;
  } else if (ob->prev_all) {
    ob->prev_all->next_all = ob->next_all;
    if (ob->next_all) ob->next_all->prev_all = ob->prev_all;
  }

  tot_alloc_object--;
  free(ob);
}

int64_t next_reset_time() {
  int64_t seconds = CONFIG_INT(CFG_TIME_TO_RESET);
  // A setting of 1800 seconds gives 900 plus a random part drawn for 900. The later conversion to
  // milliseconds saturates, so a huge setting cannot overflow.
  if (CONFIG_INT(CFG_RANDOMIZED_RESETS)) seconds = seconds / 2 + spread_random_number(seconds / 2);
  return static_cast<int64_t>(g_current_gametick) + time_to_gametick(saturating_mul(seconds, 1000));
}

// "create" as a shared string, held for as long as the string table lasts,
// so that each new object finds the function by the string's address
// instead of hashing the name.
static const char *create_name() {
  static const char *name = nullptr;
  static uint32_t epoch = 0;
  // A changed epoch means the cached pointer belongs to an earlier string table, so the name is
  // made again.
  if (epoch != string_table_epoch) {
    name = make_shared_string("create");
    epoch = string_table_epoch;
  }
  return name;
}

void call_create(object_t *ob, int num_arg) {
  ob->next_reset = next_reset_time();

  call___INIT(ob);
  // The initialiser may have destructed the object. "create" is then skipped, and the arguments
  // that it would have consumed are popped here.
  if (ob->flags & O_DESTRUCTED) {
    pop_n_elems(num_arg);
    return;
  }

  call_origin = ORIGIN_DRIVER;
  if (apply_low_shared(create_name(), ob, num_arg)) {
    free_svalue(&apply_ret_value, "call_create");
    // The result moves off the stack without being counted again, which is why the previous
    // apply_ret_value is released first.
    apply_ret_value = *sp--;
  }
  ob->flags |= O_RESET_STATE;
}

void reset_object(object_t *ob) {
  // Rescheduling comes before the call: with the old, past time still in place, lazy_reset_due
  // could hold again for calls made while "reset" runs.
  ob->next_reset = next_reset_time();
  {
    command_giver_guard guard(nullptr);
    // Also a lazy reset, inside the evaluation that reached the object.
    eval_reentry_t reentry;
    if (!safe_apply("reset", ob, 0, ORIGIN_DRIVER)) ob->flags &= ~O_WILL_RESET;
  }
  ob->flags |= O_RESET_STATE;
}

int object_visible(object_t *ob) {
  if (!(ob->flags & O_HIDDEN)) return 1;
  if (current_object && (current_object->flags & O_HIDDEN)) return 1;
  // The master is asked only when ob is hidden and the current object is absent or not hidden
  // itself.
  return hook_master_valid_hide(current_object) ? 1 : 0;
}

void command_giver_stack_full() { error("Too many nested command givers.\n"); }

void save_command_giver_near_limit(object_t *ob) {
  // Takes back the push save_command_giver has just made. If the next line raises, the stack and
  // command giver are as they were before the save.
  command_giver = *cgsp--;
  add_ref_near_limit(ob, "save_command_giver");
  *++cgsp = command_giver;
  command_giver = ob;
}

void command_giver_stack_empty() { fatal("restore_command_giver: nothing saved.\n"); }

std::string print_object_ptr(const object_t *ob) {
  if (!ob) return "null";
  std::ostringstream os;
  os << static_cast<const void *>(ob) << " (" << (ob->obname ? ob->obname : "") << ")";
  return os.str();
}
