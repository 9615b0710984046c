// Object destruction in two phases: destruct_object takes an object out of
// the world at once and queues it on obj_list_destruct; the sweep frees what
// it still holds.  Destructing a vital object (master, simul_efun object)
// loads its replacement under the same name first.
#include "vm/internal/destruct.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend.h"
#include "base/internal/log.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/apply.h"
#include "base/internal/stralloc.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/master.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/otable.h"
#include "vm/internal/simul_efun.h"
#include "vm/internal/simulate.h"

object_t *restrict_destruct = nullptr;
int num_hidden = 0;
object_t *illegal_sentence_ob = nullptr;
int illegal_sentence_action = 0;

namespace {

// Puts restrict_destruct back however the "move_or_destruct" apply ends.
struct restrict_destruct_guard {
  object_t *saved;
  explicit restrict_destruct_guard(object_t *ob) : saved(restrict_destruct) {
    restrict_destruct = ob;
  }
  ~restrict_destruct_guard() { restrict_destruct = saved; }
  restrict_destruct_guard(const restrict_destruct_guard &) = delete;
  restrict_destruct_guard &operator=(const restrict_destruct_guard &) = delete;
};

}  // namespace

// Destruction's debug lines name the interpreter's error module as their
// source, as the rest of the object life cycle's lines do.
#define destruct_debug(...)                                                         \
  do {                                                                              \
    if (__builtin_expect(debug_level & DBG_d_flag, 0))                              \
      debug_log_impl("src/vm/internal/simulate", __LINE__, __VA_ARGS__);            \
  } while (0)

// "on_destruct" under a context of its own: whatever it raises is dropped.
static void notify_destruct(object_t *ob) {
  error_context_t ctx;
  save_context(&ctx);
  try {
    apply("on_destruct", ob, 0, ORIGIN_DRIVER);
  } catch (const lpc_error_t &) {
    restore_context(&ctx);
  }
  pop_context(&ctx);
}

// Every object value on the value stack that refers to ob becomes 0, so the
// running code sees the object gone at once.  Every such value holds a
// reference, and a live object also holds the one of the object list, so at
// most ref - 1 of them can be on the stack: the walk goes down from the top,
// where the code that destructs usually keeps the object, and ends as soon
// as no reference but the list's is left (ref counts down as slots clear).
static void clear_stack_references(object_t *ob) {
  for (svalue_t *v = sp; ob->ref > 1 && v >= _stack + VALUE_STACK_GUARD; v--) {
    if (v->type == T_OBJECT && v->u.ob == ob) {
      free_object(&v->u.ob, "clear_stack_references");
      *v = const0;
    }
  }
}

// Takes ob out of the shadow chain.  Returns false when ob is shadowed but
// shadows nothing: its shadows have then been destructed, top down, and the
// caller starts over.
static bool unlink_shadows(object_t *ob) {
  if (!ob->shadowed) {
    if (ob->shadowing) ob->shadowing->shadowed = nullptr;
  } else if (ob->shadowing) {
    ob->shadowed->shadowing = ob->shadowing;
    ob->shadowing->shadowed = ob->shadowed;
  } else {
    // Re-read the chain after every destruct: a shadow's applies may change it.
    while (ob->shadowed) {
      object_t *top = ob->shadowed;
      while (top->shadowed) top = top->shadowed;
      top->shadowing->shadowed = nullptr;
      top->shadowing = nullptr;
      destruct_object(top);
    }
    return false;
  }
  ob->shadowing = nullptr;
  ob->shadowed = nullptr;
  return true;
}

// Asks first, the first object inside ob, to "move_or_destruct" to ob's
// environment; while it runs, only first may be destructed.
static void offer_move(object_t *ob, object_t *first) {
  if (ob->super) {
    push_object(ob->super);
  } else {
    push_number(0);
  }
  restrict_destruct_guard guard(first);
  apply("move_or_destruct", first, 1, ORIGIN_DRIVER);
}

// Removes from holder's actions those that definer added.
static void remove_actions(object_t *holder, object_t *definer) {
  if (hook_remove_actions(holder, definer) > 0) {
    illegal_sentence_ob = definer;
    illegal_sentence_action = 2;
  }
}

// Light, actions and the inventory link of ob in its environment env.
static void leave_environment(object_t *ob, object_t *env) {
  // Only when there is light to take away: the walk up is as long as the
  // chain of environments, which may be very deep.
  if (ob->total_light) {
    for (object_t *e = env; e; e = e->super) e->total_light -= ob->total_light;
  }

  bool ob_living = ob->flags & O_ENABLE_COMMANDS;
  if (ob_living) remove_actions(ob, env);
  if (env->flags & O_ENABLE_COMMANDS) remove_actions(env, ob);

  object_t **link = &env->contains;
  while (*link) {
    object_t *x = *link;
    if (ob_living) remove_actions(ob, x);
    if (x == ob) {
      *link = x->next_inv;
      continue;
    }
    if (x->flags & O_ENABLE_COMMANDS) remove_actions(x, ob);
    link = &x->next_inv;
  }
}

static void unlink_from_obj_list(object_t *ob) {
  if (ob->prev_all) {
    ob->prev_all->next_all = ob->next_all;
  } else if (obj_list == ob) {
    obj_list = ob->next_all;
  }
  if (ob->next_all) ob->next_all->prev_all = ob->prev_all;
  ob->next_all = ob->prev_all = nullptr;
}

static bool is_vital_object(object_t *ob) { return ob == master_ob || ob == simul_efun_ob; }

// The vital objects' names while a replacement loads under the same name.
static char *saved_master_name = nullptr;
static char *saved_simul_name = nullptr;

void fix_object_names() {
  if (master_ob && saved_master_name) master_ob->obname = saved_master_name;
  if (simul_efun_ob && saved_simul_name) simul_efun_ob->obname = saved_simul_name;
  saved_master_name = saved_simul_name = nullptr;
}

// A master the driver cannot run on: no "get_root_uid", or an answer that
// names no uid (not a string, or one holding a NUL byte).  Installing it
// would end the process.
static bool answers_root_uid(object_t *ob) {
  return c_string_answer(apply("get_root_uid", ob, 0, ORIGIN_DRIVER)) != nullptr;
}

// The object a failed load made under name, if it got as far as the object
// list: new objects go in at the head, so it lies before the old head.
static object_t *failed_replacement(object_t *old_head, const char *name, object_t *vital) {
  for (object_t *x = obj_list; x && x != old_head; x = x->next_all) {
    if (x != vital && x->obname && std::strcmp(x->obname, name) == 0) return x;
  }
  return nullptr;
}

// Loads a fresh copy of a vital object under its name and installs it.  When
// the copy does not load, or a new master could not be installed without
// ending the process, the copy is destructed, ob keeps its name and its
// place, and the failure is an LPC error.  The load runs under a context of
// its own so that the driver keeps ob in force whatever the load raised (the
// load's own error has been reported by then: as caught when the destruct
// runs inside a catch, which takes the failure, else as uncaught).
static void replace_vital_object(object_t *ob) {
  bool was_master = ob == master_ob;
  std::string name(ob->obname);
  saved_master_name = master_ob ? master_ob->obname : nullptr;
  saved_simul_name = simul_efun_ob ? simul_efun_ob->obname : nullptr;
  static char no_name[] = "";
  ob->obname = no_name;

  object_t *old_head = obj_list;
  object_t *fresh = nullptr;
  bool loaded = false;
  bool usable = false;
  auto load = [&] {
    fresh = load_object(name.c_str(), 1);
    loaded = fresh && !(fresh->flags & O_DESTRUCTED);
    usable = loaded && (!was_master || answers_root_uid(fresh));
  };
  if (error_would_be_caught()) {
    if (!run_caught(load)) fresh = nullptr;
  } else {
    error_context_t ctx;
    save_context(&ctx);
    try {
      load();
    } catch (const lpc_error_t &) {
      restore_context(&ctx);
      fresh = nullptr;
    }
    pop_context(&ctx);
  }
  fix_object_names();

  if (!usable) {
    // The copy never got ob's entry in the name table (the name was taken),
    // and destructing it leaves that entry alone.
    if (!fresh) fresh = failed_replacement(old_head, name.c_str(), ob);
    if (fresh && !(fresh->flags & O_DESTRUCTED)) destruct_object(fresh);
    if (loaded) {
      error("Destruct on vital object failed: new copy has no working %s().\n", "get_root_uid");
    }
    error("Destruct on vital object failed: new copy failed to reload.");
  }
  if (was_master) {
    set_master(fresh);
  } else {
    set_simul_efun(fresh);
  }
  ObjectTable *table = ObjectTable::instance();
  table->remove(ob);
  table->insert(fresh);
}

namespace {

// The early sweep.  A loop that clones and destructs objects would otherwise
// hold every one of them, variables and all, until the periodic sweep five
// minutes on.  Once the queue holds this many objects, or what their
// variables hold comes to this many bytes, a sweep is queued for the end of
// the event-loop turn, when no LPC code runs (so none of a queued object's
// code can still be running either).
constexpr size_t kEarlySweepObjects = 10000;
constexpr size_t kEarlySweepBytes = size_t{64} << 20;
size_t queued_objects = 0;  // queued since the last sweep
size_t queued_bytes = 0;    // their held_bytes
bool early_sweep_queued = false;

// What ob's record and variables hold directly, in bytes: counted strings and
// buffers by their length, arrays, classes and mappings by their element
// counts.  Nested values are not walked, so the cost follows the number of
// variables, however large the values are.
size_t held_bytes(const object_t *ob) {
  size_t total = sizeof(object_t);
  if (!ob->prog) return total;
  for (int i = 0; i < ob->prog->num_variables_total; i++) {
    const svalue_t *v = &ob->variables[i];
    total += sizeof(svalue_t);
    switch (v->type) {
      case T_STRING:
        if ((v->subtype & STRING_COUNTED) && COUNTED_STRLEN(v->u.string) != MSTR_SIZE_UNKNOWN)
          total += COUNTED_STRLEN(v->u.string);
        break;
      case T_BUFFER:
        total += v->u.buf->size;
        break;
      case T_ARRAY:
      case T_CLASS:
        total += static_cast<size_t>(v->u.arr->size) * sizeof(svalue_t);
        break;
      case T_MAPPING:
        total += MAP_COUNT(v->u.map) * 2 * sizeof(svalue_t);
        break;
      default:
        break;
    }
  }
  return total;
}

void note_queued(const object_t *ob) {
  queued_objects++;
  queued_bytes += held_bytes(ob);
  if (early_sweep_queued ||
      (queued_objects < kEarlySweepObjects && queued_bytes < kEarlySweepBytes))
    return;
  early_sweep_queued = true;
  add_walltime_event(0, [] {
    early_sweep_queued = false;
    remove_destructed_objects();
  });
}

// Everything before the inventory: notification, sockets, parser data,
// references on the value stack and the shadow chain.  False when ob is
// destructed, before or by an apply run here.
bool detach_object(object_t *ob) {
  bool notified = false;
  for (;;) {
    if (restrict_destruct && restrict_destruct != ob) {
      error("Only this_object() can be destructed from move_or_destruct.\n");
    }
    // An apply to a shadowed object would reach its shadow: the object is
    // told once, when no shadow stands in front of it any more.
    if (!notified && !ob->shadowed) {
      notified = true;
      if (ob->flags & O_NOTIFY_DESTRUCT) notify_destruct(ob);
    }
    if (ob->flags & O_OWNS_SOCKETS) hook_close_referencing_sockets(ob);
    if (ob->pinfo) hook_remove_parser_info(ob);
    if (ob->flags & O_DESTRUCTED) return false;

    clear_stack_references(ob);
    if (unlink_shadows(ob)) break;
  }
  // A shadow in the middle of a chain was spliced out just now.
  if (!notified) {
    if (ob->flags & O_NOTIFY_DESTRUCT) notify_destruct(ob);
    if (ob->flags & O_DESTRUCTED) return false;
  }
  destruct_debug("Deobject_t /%s (ref %d)\n", ob->obname, static_cast<int>(ob->ref));
  return true;
}

// The last part, run once ob's inventory is empty and no more LPC code of
// the editor's save is to come: takes ob out of the world and queues it.
void remove_from_world(object_t *ob) {
  hook_uncount_object(ob);
  if (ob->flags & O_SNOOPING) {
    hook_clear_snoops(ob);
    ob->flags &= ~O_SNOOPING;
  }
  if (ob->super) leave_environment(ob, ob->super);

  if (is_vital_object(ob)) {
    replace_vital_object(ob);
    // The replacement's own code may have destructed ob already.
    if (ob->flags & O_DESTRUCTED) return;
  } else {
    // By the object, not its name: a copy that never got the name (a vital
    // object's replacement) must not take the entry of the object that has it.
    ObjectTable::instance()->remove(ob);
  }

  unlink_from_obj_list(ob);
  hook_remove_living_name(ob);
  ob->super = nullptr;
  ob->next_inv = nullptr;
  ob->contains = nullptr;

  ob->next_all = obj_list_destruct;
  if (obj_list_destruct) obj_list_destruct->prev_all = ob;
  obj_list_destruct = ob;
  note_queued(ob);

  hook_stop_heart_beat(ob);
  ob->flags |= O_DESTRUCTED;
  if (ob->interactive) hook_remove_interactive(ob);
  if (ob->flags & O_HIDDEN) num_hidden--;
}

// Objects being destructed whose inventories are being emptied, outermost
// first; each holds a reference so that no apply can free it under the walk.
class nesting_t {
 public:
  struct level_t {
    object_t *ob;
    bool ed_saved;  // the editor's save has run (it runs once)
  };
  nesting_t() = default;
  nesting_t(const nesting_t &) = delete;
  nesting_t &operator=(const nesting_t &) = delete;
  ~nesting_t() {
    while (!levels_.empty()) pop();
  }
  bool empty() const { return levels_.empty(); }
  level_t &top() { return levels_.back(); }
  void push(object_t *ob) {
    add_ref(ob, "destruct_object");
    levels_.push_back({ob, false});
  }
  void pop() {
    object_t *ob = levels_.back().ob;
    levels_.pop_back();
    free_object(&ob, "destruct_object");
  }

 private:
  std::vector<level_t> levels_;
};

}  // namespace

// An object inside ob that does not move away is destructed before ob, with
// its own inventory before it, and so on down: the levels are kept in a
// list rather than on the native stack, so a chain of objects each inside
// the previous one may be of any depth.  After every apply or callback the
// object in hand is tested again: that code may have destructed it
// already, which then has finished the whole job.
void destruct_object(object_t *ob) {
  if (!detach_object(ob)) return;
  // Most objects hold nothing and edit nothing: they need no list of levels.
  if (!ob->contains && !ob->interactive) {
    remove_from_world(ob);
    return;
  }
  nesting_t nesting;
  nesting.push(ob);
  while (!nesting.empty()) {
    nesting_t::level_t &level = nesting.top();
    object_t *cur = level.ob;
    if (cur->flags & O_DESTRUCTED) {
      nesting.pop();
      continue;
    }
    if (object_t *first = cur->contains) {
      offer_move(cur, first);
      if (!(cur->flags & O_DESTRUCTED) && cur->contains == first && detach_object(first)) {
        nesting.push(first);
      }
      continue;
    }
    // The editor's save runs the master's code and the session's write and
    // exit callbacks, which may destruct cur or move objects into it: both
    // are looked at again before cur leaves the world.
    if (cur->interactive && !level.ed_saved) {
      level.ed_saved = true;
      hook_save_ed_buffer(cur);
      continue;
    }
    remove_from_world(cur);
    nesting.pop();
  }
}

void destruct2(object_t *ob) {
  destruct_debug("Destruct-2 object /%s (ref %d)", ob->obname, static_cast<int>(ob->ref));
  if (ob->prog) {
    for (int i = 0; i < ob->prog->num_variables_total; i++) {
      int_free_svalue(&ob->variables[i]);
      ob->variables[i] = const0u;
    }
  }
  hook_free_actions(ob);
  ob->sent = nullptr;
  free_object(&ob, "destruct_object");
}

void call_remove_destructed_objects() {
  add_gametick_event(time_to_gametick(300000), call_remove_destructed_objects);
  remove_destructed_objects();
}

void remove_destructed_objects() {
  hook_replace_programs();
  // Detach the queue first: freeing one object's variables may queue nothing
  // new (no LPC runs), but the list must not change under the walk.
  object_t *ob = obj_list_destruct;
  obj_list_destruct = nullptr;
  queued_objects = 0;
  queued_bytes = 0;
  while (ob) {
    object_t *next = ob->next_all;
    if (next) next->prev_all = nullptr;
    ob->next_all = ob->prev_all = nullptr;
    destruct2(ob);
    ob = next;
  }
}
