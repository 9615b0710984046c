// Calls the interpreter core makes into modules that are built later: the
// master object, the simulated efuns, call traces, program dumps, run-time
// warnings and usage statistics.  Until a module lands, its entry here is a
// stand-in that behaves as "not there" (no master, no simulated efuns, no
// trace written); the module's owner then replaces the body.
#pragma once

#include <cstdio>

struct array_t;
struct object_t;
struct program_t;
struct svalue_t;

// The master's "object_name" for ob as a string, or null (no master, no
// such apply, or it failed).  Used by the value literal text.
const char *hook_master_object_name(object_t *ob);
// True once a master object is loaded.
bool hook_master_loaded();
// Calls the master's "error_handler" with the num_arg values on the stack
// (the error mapping, and 1 when a catch takes the error): through
// call_direct when caught, else as a master apply.  Returns apply_ret_value,
// or null when the master lacks the function (the arguments are popped).
svalue_t *hook_call_master_error_handler(int num_arg, bool caught);
// The call trace as an LPC array holding no reference of its own.
array_t *hook_svalue_trace();
// The master's "valid_hide" for ob; true without a master.
bool hook_master_valid_hide(object_t *ob);
// The master's "valid_bind" (binder, old owner, new owner); true without a
// master.
bool hook_master_valid_bind(object_t *binder, object_t *old_owner, object_t *new_owner);
// True while ob has a pending replace_program request.
bool hook_pending_replace_program(object_t *ob);
// The loaded object of that name (leading "/" allowed), or null.
object_t *hook_find_object(const char *name);
// Name of simulated efun `index`, or null when that slot holds no function.
const char *hook_simul_name(int index);
// Calls simulated efun `index` with num_arg arguments on the stack; the
// result replaces them.
void hook_call_simul_efun(int index, int num_arg);
// Clears the per-execution state other modules keep and every error resets
// (the destruct restriction, the count of objects loaded by this execution).
void hook_error_resets();
// Counts an uncaught error against ob's domain and author statistics.
void hook_count_error(object_t *ob);
// The default handler's report to the player: the message (without '*') to
// the command giver, and a running heart beat switched off.
void hook_tell_error_to_user(const char *msg);
// Writes the call trace to the debug log (with the recent-instruction ring
// when how is set); returns the object named by a heart-beat frame, or null.
const char *hook_dump_trace(int how);
// Writes the program dump of prog to f.
void hook_dump_prog(program_t *prog, FILE *f, int flags);
// A run-time warning at file:line; never raises an error.
void hook_smart_log(const char *file, int line, const char *msg, int flag);
// Saves the usage statistics files (fatal path).
void hook_save_stat_files();
