// The LPC object record, its reference counting and release, creation and
// resets, visibility of hidden objects, and the command-giver stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/internal/rc.h"
#include "vm/internal/base/svalue.h"

struct interactive_t;
struct sentence_t;
struct userid_t;
struct parse_info_s;
struct pending_call_s;

// Object flags.
enum : uint16_t {
  O_HEART_BEAT = 0x1,        // has a heart beat
  O_IS_WIZARD = 0x2,
  O_ENABLE_COMMANDS = 0x4,   // living: receives commands
  O_CLONE = 0x8,
  O_DESTRUCTED = 0x10,       // values referring to it read as undefined
  O_NOTIFY_DESTRUCT = 0x20,  // is told "on_destruct" when destructed
  O_ONCE_INTERACTIVE = 0x40,
  O_RESET_STATE = 0x80,      // no call since creation or the last reset
  O_WILL_CLEAN_UP = 0x100,
  O_VIRTUAL = 0x200,
  O_HIDDEN = 0x400,
  O_OWNS_SOCKETS = 0x800,
  O_WILL_RESET = 0x1000,
  O_RESERVED_4000 = 0x4000,  // never set; lookups skipping destructed objects skip it too
  O_SNOOPING = 0x8000,
};

struct object_t {
  uint32_t ref;                // first field: the refed_t head
  uint16_t flags;
  int16_t total_light;         // in the head's padding, which keeps the record at 224 bytes:
                               // the allocator's next size class costs time and memory
  char *obname;                // private C string, no leading "/"
  int64_t load_time;           // seconds since 1970; clones copy the blueprint's
  int64_t next_reset;          // game tick of the next reset
  uint64_t time_of_ref;        // game tick of the last call into it
  int64_t next_cleanup;        // game tick of the next clean-up check
  program_t *prog;             // holds one program reference
  uint32_t prog_generation;    // raised by each recompile in place
  uint32_t table_entry;        // its entry in the name table (otable.h), 0: not registered
  object_t *next_all, *prev_all;  // all live objects, or the destructed list
  object_t *next_inv;          // next object in the same environment
  object_t *contains;          // first object inside
  object_t *super;             // environment
  interactive_t *interactive;  // connection of a user object, else null
  char *replaced_program;      // counted private string, or null
  object_t *shadowing, *shadowed;
  sentence_t *sent;            // actions held
  object_t *next_hashed_living;
  char *living_name;
  userid_t *uid, *euid;
  char *privs;                 // shared string or null
  statgroup_t stats;
  parse_info_s *pinfo;
  pending_call_s *call_outs;   // newest pending call-out it owns, linked through owner_next
  svalue_t *variables;         // one per program variable (at least one slot)
};
static_assert(offsetof(object_t, flags) == offsetof(object_head_t, flags) &&
                  O_DESTRUCTED == OBJECT_HEAD_DESTRUCTED,
              "svalue.h reads the destructed flag through object_head_t");

// List of all live objects and list of destructed objects awaiting release,
// both linked through next_all/prev_all.
extern object_t *obj_list;
extern object_t *obj_list_destruct;

// Statistics.
extern uint64_t tot_alloc_object;
extern uint64_t tot_alloc_object_size;

// The command giver holds a reference to its object.  The stack saves
// command givers around resets, commands and call-outs; entry 0 is never
// written, so CG_STACK_SIZE - 1 can be saved at once.
constexpr int CG_STACK_SIZE = 150;
extern object_t *command_giver;
extern object_t *command_giver_stack[CG_STACK_SIZE];
extern object_t **cgsp;

// this_interactive(): the user whose typed command (or heart beat) runs now,
// null otherwise (call-outs, start-up).  No reference is held: it is set only
// for the length of one command or heart beat, within which a destructed
// object stays allocated.
extern object_t *current_interactive;

// Sets current_interactive for a scope and restores it after.
struct current_interactive_guard {
  explicit current_interactive_guard(object_t *ob) : saved(current_interactive) {
    current_interactive = ob;
  }
  ~current_interactive_guard() { current_interactive = saved; }
  current_interactive_guard(const current_interactive_guard &) = delete;
  current_interactive_guard &operator=(const current_interactive_guard &) = delete;
  object_t *saved;
};

// A new object for num_var variables (at least one slot, all undefined),
// holding one reference.
object_t *get_empty_object(int num_var);
// Adds one reference; a count that would overflow raises an LPC error.
inline void add_ref(object_t *ob, const char *from);
// Drops the caller's reference and overwrites its pointer with a marker (9:
// references remain, 1: the object was released).  A null pointer is left
// alone.
inline void free_object(object_t **obp, const char *from);
// Releases an object whose count reached 0; it must be destructed.
void dealloc_object(object_t *ob, const char *from);
// add_ref of a count near its limit: warns, or raises before it would wrap.
void add_ref_near_limit(object_t *ob, const char *from);
// The count save_command_giver takes near its limit: taken with ob off the
// giver stack, since an error's unwinding restores every giver saved above
// its context and would release a count never taken; ob goes back on once
// it is counted.
void save_command_giver_near_limit(object_t *ob);

// Runs the variable initialiser and "create" of a new object, the num_arg
// creation arguments already on the value stack.
void call_create(object_t *ob, int num_arg);
// Runs "reset" with errors caught, rescheduling the next reset.
void reset_object(object_t *ob);
// Game tick of the next reset from now ("time to reset", randomised when so
// configured).
int64_t next_reset_time();
// A call into ob at game tick now runs its reset first: lazy resets are on
// and the reset is due, not yet run since the last call.
inline bool lazy_reset_due(const object_t *ob, uint64_t now) {
  return ob->next_reset < static_cast<int64_t>(now) && !CONFIG_INT(CFG_NO_RESETS) &&
         CONFIG_INT(CFG_LAZY_RESETS) && !(ob->flags & O_RESET_STATE);
}
// 1 when current_object may see ob (hidden objects ask the master).
int object_visible(object_t *ob);

// Saves the command giver and installs ob (may be null), which gains a
// reference.  A full stack raises an LPC error and changes nothing.
inline void save_command_giver(object_t *ob);
// Drops the command giver's reference and takes back the saved one.
inline void restore_command_giver();
// The errors of the two: a full stack, and nothing saved (fatal).
[[noreturn]] void command_giver_stack_full();
[[noreturn]] void command_giver_stack_empty();
// Installs ob (may be null) as command giver for a scope; the saved one
// comes back however the scope ends.
struct command_giver_guard {
  explicit command_giver_guard(object_t *ob) { save_command_giver(ob); }
  ~command_giver_guard() { restore_command_giver(); }
  command_giver_guard(const command_giver_guard &) = delete;
  command_giver_guard &operator=(const command_giver_guard &) = delete;
};

// Reference counts and the command-giver stack are on every call path:
// their common cases are inline.
// Whether ob's count is near its limit, where add_ref takes the slow path.
inline bool ref_near_limit(const object_t *ob) { return __builtin_expect(ob->ref >= 0xFFFFFFF7u, 0); }

inline void add_ref(object_t *ob, const char *from) {
  if (ref_near_limit(ob)) return add_ref_near_limit(ob, from);
  ob->ref++;
}

inline void free_object(object_t **obp, const char *from) {
  object_t *ob = *obp;
  if (!ob) return;
  if (--ob->ref > 0) {
    *obp = reinterpret_cast<object_t *>(9);
    return;
  }
  dealloc_object(ob, from);
  *obp = reinterpret_cast<object_t *>(1);
}

inline void save_command_giver(object_t *ob) {
  if (__builtin_expect(cgsp == &command_giver_stack[CG_STACK_SIZE - 1], 0)) command_giver_stack_full();
  *++cgsp = command_giver;
  command_giver = ob;
  if (!ob) return;
  if (ref_near_limit(ob)) return save_command_giver_near_limit(ob);
  ob->ref++;
}

inline void restore_command_giver() {
  if (__builtin_expect(cgsp == command_giver_stack, 0)) command_giver_stack_empty();
  if (command_giver) free_object(&command_giver, "command_giver_error_handler");
  command_giver = *cgsp--;
}

// "null", or the pointer and " (" object name ")".
std::string print_object_ptr(const object_t *ob);
