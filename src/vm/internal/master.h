// The master object: installing it, its applies resolved once by row of
// applies_table, and calling them (apply_master_ob without catching,
// safe_apply_master_ob with errors caught).  Main thread only.
#pragma once

#include "vm/internal/base/svalue.h"

struct function_t;

// Rows of applies_table: the master applies the driver calls by index.
enum master_apply_t : int {
  APPLY_AUTHOR_FILE = 0,
  APPLY_COMPILE_OBJECT,
  APPLY_CONNECT,
  APPLY_CRASH,
  APPLY_CREATOR_FILE,
  APPLY_DOMAIN_FILE,
  APPLY_EPILOG,
  APPLY_ERROR_HANDLER,
  APPLY_GET_BB_UID,
  APPLY_GET_SAVE_FILE_NAME,
  APPLY_GET_INCLUDE_PATH,
  APPLY_GET_ROOT_UID,
  APPLY_INCLUDE_FILE,
  APPLY_INHERIT_PROGRAM,
  APPLY_LOG_ERROR,
  APPLY_MAKE_PATH_ABSOLUTE,
  APPLY_FLAG,
  APPLY_OBJECT_NAME,
  APPLY_PARSER_ERROR_MESSAGE,
  APPLY_PRELOAD,
  APPLY_PRIVS_FILE,
  APPLY_RETRIEVE_ED_SETUP,
  APPLY_SAVE_ED_SETUP,
  APPLY_SLOW_SHUTDOWN,
  APPLY_PARSE_COMMAND_USERS,
  APPLY_VALID_BIND,
  APPLY_VALID_DATABASE,
  APPLY_VALID_FFI,
  APPLY_VALID_HIDE,
  APPLY_VALID_LINK,
  APPLY_PARSER_PREPOS_LIST,  // the natural-language parser's row
  APPLY_VALID_OBJECT,
  APPLY_VALID_OVERRIDE,
  APPLY_PARSE_COMMAND_ALL_WORD,
  APPLY_PARSE_COMMAND_PREPOS_LIST,  // parse_command's row; same name as row 30
  APPLY_VALID_READ,
  APPLY_VALID_SEESUID,
  APPLY_VALID_SHADOW,
  APPLY_VALID_SOCKET,
  APPLY_VALID_WRITE,
  APPLY_PARSE_GET_FIRST_INVENTORY,
  APPLY_PARSE_GET_NEXT_INVENTORY,
  APPLY_PARSE_GET_ENVIRONMENT,
  APPLY_GET_MUD_STATS,
  NUM_MASTER_APPLIES
};

// The master apply names, by row.
extern const char *const applies_table[NUM_MASTER_APPLIES];

// One resolved function: its row and its runtime slot in the object's
// program.  Also the row type of the simulated-efun table.
struct function_lookup_info_t {
  function_t *func;  // null: not defined
  int index;         // runtime function index in the program
};

// The master object (holds a reference); null until start-up installs it.
extern object_t *master_ob;
// NUM_MASTER_APPLIES rows resolved in master_ob's program; null without a
// master.  Rebuilt by every set_master.
extern function_lookup_info_t *master_applies;

// What the master-apply calls return when there is no master object yet.
#define MASTER_NOT_LOADED (reinterpret_cast<svalue_t *>(-1))

// Calls row `fun` of the master with the num_arg values on the stack,
// without visibility or shadow checks and without catching errors.
// MASTER_NOT_LOADED without a master, null when the master lacks the
// function (arguments popped either way), else &apply_ret_value.
svalue_t *apply_master_ob(int fun, int num_arg);
// The same by name through the apply machinery (shadows, visibility), with
// LPC errors caught and reported: a destructed master, a missing function or
// an error give null.
svalue_t *safe_apply_master_ob(int fun, int num_arg);
// True when a live master defines row `fun`.
bool master_defines(int fun);

// A fresh master_applies table of the applies ob's program defines (no
// visibility check); set_master and a recompile of the master run it.
void get_master_applies(object_t *ob);
// Installs ob as the master: resolves the applies, then asks for the root
// uid (first installation: also the master's author and the backbone uid
// and domain; a reload only renews the master's uid).  A master without a
// working "get_root_uid" or "get_bb_uid" ends the process with status -1.
void set_master(object_t *ob);
// Start-up stage: "Loading master file: %s\n", load_object(file, 1),
// set_master.  An object that does not load: "The master file %s was not
// loaded.\n" and exit status -1.  LPC errors propagate: the caller holds
// the error context.  Returns the master.
object_t *init_master(const char *file);
// Drops the master and its tables (shutdown and tests).
void clear_master();
