// The master object: its applies resolved once per installation and called
// by row.
#include "vm/internal/master.h"

#include <cstdlib>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "packages/core/c_string_arg.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "packages/uids/uids.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/valid_path.h"

// Keeps one object installed as the master and lets the driver call its functions by row number.
// get_master_applies looks each name of this table up in the object's program, and apply_master_ob
// then calls the stored result, while safe_apply_master_ob passes the name itself to safe_apply.
// set_master has to run before either can reach LPC, and clear_master undoes it. The rows must
// stay in the order of master_apply_t, because the same index selects the name, the lookup row and
// the resolved call.
const char *const applies_table[NUM_MASTER_APPLIES] = {
    "author_file",
    "compile_object",
    "connect",
    "crash",
    "creator_file",
    "domain_file",
    "epilog",
    "error_handler",
    "get_bb_uid",
    "get_save_file_name",
    "get_include_path",
    "get_root_uid",
    "include_file",
    "inherit_program",
    "log_error",
    "make_path_absolute",
    "flag",
    "object_name",
    "parser_error_message",
    "preload",
    "privs_file",
    "retrieve_ed_setup",
    "save_ed_setup",
    "slow_shutdown",
    "parse_command_users",
    "valid_bind",
    "valid_database",
    "valid_ffi",
    "valid_hide",
    "valid_link",
    "parse_command_prepos_list",
    "valid_object",
    "valid_override",
    "parse_command_all_word",
    "parse_command_prepos_list",
    "valid_read",
    "valid_seteuid",
    "valid_shadow",
    "valid_socket",
    "valid_write",
    "parse_get_first_inventory",
    "parse_get_next_inventory",
    "parse_get_environment",
    "get_mud_stats",
};

object_t *master_ob = nullptr;
function_lookup_info_t *master_applies = nullptr;
// The defined rows of master_applies resolved for calling, made with them.
static resolved_call_t master_calls[NUM_MASTER_APPLIES];

// Exit status of a start-up that cannot go on.
static constexpr int EXIT_NO_MASTER = -1;

// Discards the old table and builds a new one, so pointers into the earlier rows become invalid.
// It reads ob's program rather than master_ob, which lets set_master prepare the rows before it
// switches objects.
void get_master_applies(object_t *ob) {
  delete[] master_applies;
  master_applies = new function_lookup_info_t[NUM_MASTER_APPLIES];
  for (int i = 0; i < NUM_MASTER_APPLIES; i++) {
    lookup_entry_s e = apply_cache_lookup(applies_table[i], ob->prog);
    master_applies[i].func = e.progp ? e.funp : nullptr;
    master_applies[i].index = e.progp ? e.runtime_index : 0;
    // An undefined row keeps whatever call it held before; apply_master_ob tests func first, so
    // the stale entry is not used.
    if (e.progp) master_calls[i] = resolve_call(ob->prog, e.runtime_index);
  }
}

// The order of the tests matters: master_applies is null without a master, and its row is read
// only once master_ob is known to exist.
bool master_defines(int fun) {
  return master_ob && !(master_ob->flags & O_DESTRUCTED) && master_applies[fun].func;
}

svalue_t *apply_master_ob(int fun, int num_arg) {
  if (!master_ob) {
    pop_n_elems(num_arg);
    return MASTER_NOT_LOADED;
  }
  // A destructed master's variables may already be gone: it answers nothing.
  if (!master_applies[fun].func || (master_ob->flags & O_DESTRUCTED)) {
    pop_n_elems(num_arg);
    return nullptr;
  }
  call_resolved(master_ob, master_calls[fun], ORIGIN_DRIVER, num_arg);
  // The previous answer is released and the new one moved off the stack without a change of
  // reference count. The returned pointer therefore shows this answer only until the next call
  // stores another, so callers must use or copy it first.
  int_free_svalue(&apply_ret_value);
  apply_ret_value = *sp--;
  return &apply_ret_value;
}

// Does not consult master_applies, so an apply missing from the master's own program still goes to
// safe_apply. Each early return pops the arguments to leave the stack balanced.
svalue_t *safe_apply_master_ob(int fun, int num_arg) {
  if (!master_ob) {
    pop_n_elems(num_arg);
    return MASTER_NOT_LOADED;
  }
  if (master_ob->flags & O_DESTRUCTED) {
    pop_n_elems(num_arg);
    return nullptr;
  }
  return safe_apply(applies_table[fun], master_ob, num_arg, ORIGIN_DRIVER);
}

void set_master(object_t *ob) {
  object_t *previous = master_ob;
  // Two separate questions: reload means some master was already installed, replaced means ob is a
  // different object. Installing the same object again gives reload true and replaced false, so
  // its rows are rebuilt but no reference is taken or dropped.
  bool reload = previous != nullptr;
  bool replaced = ob != master_ob;
  if (replaced && ob->ref >= 0xFFFFFFF7u) {
    debug_message("Ref count dangerously high: %s (%u) calling from %s\n", logged_text(ob->obname).c_str(),
                  ob->ref, "set_master");
  }
  // Counted before the applies change: a refused count leaves the old
  // master in force.
  object_hold_t held(replaced ? ob : nullptr, "set_master");
  get_master_applies(ob);
  install_include_hooks();
  if (replaced) {
    if (previous) free_object(&previous, "set_master");
    // The hold gives its reference to master_ob, so leaving the function does not release it.
    master_ob = held.hand_over();
  }

  // master_ob must be set by now, since apply_master_ob answers from the installed object. A
  // missing function and an unusable answer end the process with different messages, on a reload
  // too, because both tests come before the reload branch.
  svalue_t *ret = apply_master_ob(APPLY_GET_ROOT_UID, 0);
  if (!ret) {
    debug_message(
        "No function %s() in master object; possibly the mudlib doesn't want PACKAGE_UIDS to be "
        "defined.\n",
        applies_table[APPLY_GET_ROOT_UID]);
    std::exit(EXIT_NO_MASTER);
  }
  // Each name answered here counts as no answer when it holds a NUL byte.
  const char *name = c_string_answer(ret);
  if (!name) {
    debug_message("%s() in master object does not work.\n", applies_table[APPLY_GET_ROOT_UID]);
    std::exit(EXIT_NO_MASTER);
  }
  if (reload) {
    // Reloaded master: only its own uid is renewed.
    master_ob->uid = master_ob->euid = add_uid(name);
    return;
  }
  // The name points into the last answer, so it is consumed here before the next apply overwrites
  // it.
  set_root_uid(name);
  master_ob->uid = master_ob->euid = root_uid;

  push_malloced_string(add_slash(config_str[CFG_MASTER_FILE]));
  if ((name = c_string_answer(apply_master_ob(APPLY_AUTHOR_FILE, 1)))) {
    master_author = add_stat_entry(name, &authors);
  } else {
    debug_message("%s() in the master file does not work, using root_uid as fallback (see %s.4)\n",
                  applies_table[APPLY_AUTHOR_FILE], applies_table[APPLY_AUTHOR_FILE]);
    master_author = add_stat_entry(root_uid->name, &authors);
  }

  // Unlike the author and domain answers, which fall back to a uid's name, this one has no
  // substitute.
  if (!(name = c_string_answer(apply_master_ob(APPLY_GET_BB_UID, 0)))) {
    debug_message("%s() in the master file does not work\n", applies_table[APPLY_GET_BB_UID]);
    std::exit(EXIT_NO_MASTER);
  }
  set_backbone_uid(name);

  push_constant_string("/");
  if ((name = c_string_answer(apply_master_ob(APPLY_DOMAIN_FILE, 1)))) {
    backbone_domain = add_stat_entry(name, &domains);
  } else {
    debug_message("%s() in the master file does not work, using bb_ui as fallback (see %s.4)d\n",
                  applies_table[APPLY_DOMAIN_FILE], applies_table[APPLY_DOMAIN_FILE]);
    backbone_domain = add_stat_entry(backbone_uid->name, &domains);
  }
}

object_t *init_master(const char *file) {
  debug_message("Loading master file: %s\n", file);
  object_t *ob = find_object2(file);
  // Loads only when the lookup finds nothing, so an object that already exists is installed as it
  // is.
  if (!ob) ob = load_object(file, 1);
  if (!ob) {
    debug_message("The master file %s was not loaded.\n", file);
    std::exit(EXIT_NO_MASTER);
  }
  set_master(ob);
  return ob;
}

// The entries of master_calls stay behind, but apply_master_ob returns before reading them while
// master_ob is null.
void clear_master() {
  delete[] master_applies;
  master_applies = nullptr;
  if (master_ob) free_object(&master_ob, "clear_master");
  master_ob = nullptr;
}
