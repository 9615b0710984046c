// Calls the interpreter core makes into modules that sit above it: the
// master object, the simulated efuns, call traces, program dumps, usage
// statistics, connections, sockets and the editor.  Each module fills its
// entries, so the core links against none of them directly.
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
// The master's "valid_hide" for ob; true without a master.
bool hook_master_valid_hide(object_t *ob);
// The master's "valid_bind" (binder, old owner, new owner); true without a
// master.
bool hook_master_valid_bind(object_t *binder, object_t *old_owner, object_t *new_owner);
// True while ob has a pending replace_program request.
bool hook_pending_replace_program(object_t *ob);
// Forgets ob's queued replace_program request, if it has one.
void hook_drop_replace_program(object_t *ob);
// The object of that name (leading "/" allowed), loaded when missing; null
// when there is none.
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
// Writes the program dump of prog to f.
void hook_dump_prog(program_t *prog, FILE *f, int flags);
// Saves the usage statistics files (fatal path).
void hook_save_stat_files();

// Destruction's calls into the modules that own what an object holds.
// Closes the LPC sockets ob owns.
void hook_close_referencing_sockets(object_t *ob);
// Drops ob's natural-language parser record (its verb handlers and ids).
void hook_remove_parser_info(object_t *ob);
// Lowers the objects count of ob's domain and author statistics.
void hook_uncount_object(object_t *ob);
// Saves the line-editor buffer of an interactive ob, if one is open.
void hook_save_ed_buffer(object_t *ob);
// Hands a typed line to the line editor of the command giver, who is
// editing.
void hook_ed_process_line(char *line);
// Ends every snoop that ob performs.
void hook_clear_snoops(object_t *ob);
// Removes from holder's actions those that definer added; the count removed.
int hook_remove_actions(object_t *holder, object_t *definer);
// Releases every action ob holds.
void hook_free_actions(object_t *ob);
// Removes ob's living name (and O_ENABLE_COMMANDS).
void hook_remove_living_name(object_t *ob);
// Switches ob's heart beat off.
void hook_stop_heart_beat(object_t *ob);
// Removes every pending call-out owned by ob (reload_object).
void hook_remove_call_outs(object_t *ob);
// Closes ob's connection without "net_dead".
void hook_remove_interactive(object_t *ob);
// Performs every pending replace_program request.
void hook_replace_programs();
// Sends len bytes of text to ob (an interactive or "catch_tell" object).
void hook_add_message(object_t *ob, const char *text, int len);
// The object whose heart beat is running, or null; clear forgets it.
object_t *hook_current_heartbeat_object();
void hook_clear_current_heartbeat_object();
