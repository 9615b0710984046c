// The simulated-efun object: its functions numbered once for the life of
// the process (the compiler calls them by number), the table rebuilt each
// time the object is loaded, and the calls through it.  Main thread only.
#pragma once

#include "vm/internal/master.h"

struct program_t;

// The simulated-efun object (holds a reference), or null when there is none.
extern object_t *simul_efun_ob;
// One row per simulated-efun number; func null when the current object no
// longer defines that name (the number stays taken).
extern function_lookup_info_t *simuls;
extern int num_simul_efun;

// Renumbers from the program of a newly loaded simulated-efun object: known
// names keep their numbers, new names get the next ones, and the identifier
// table learns which names are simulated efuns now.
void get_simul_efuns(program_t *prog);
// Makes ob the simulated-efun object (a reference is added) and runs
// get_simul_efuns on its program.
void set_simul_efun(object_t *ob);
// Start-up stage: "Loading simul_efun file : %s\n", then "No simul_efun\n"
// for a null or empty file; else load_object(file, 1) and set_simul_efun.
// An object that does not load: "The simul_efun file %s was not loaded.\n"
// and exit status -1.  LPC errors propagate to the caller's error context.
object_t *init_simul_efun(const char *file);
// Calls simulated efun `index` with num_arg arguments on the stack; the
// result replaces them.  A destructed current object gives undefined 0;
// a number whose name is gone raises "Function is no longer a simul_efun.\n".
void call_simul_efun(int index, int num_arg);
// Name of simulated efun `index`, or null when the slot is empty or out of
// range.
const char *simul_efun_name(int index);
// Copies the classes of the simulated-efun program into the compile in
// progress (defined with inheritance, compiler/internal/inheritance.cc).
void copy_structures(program_t *prog);
// Drops the object, the tables and the names' identifier meanings
// (shutdown and tests).
void clear_simul_efuns();
