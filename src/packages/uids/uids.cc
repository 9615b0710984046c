// The uid records, the uid and euid of newly loaded objects, and the efuns
// getuid, geteuid, seteuid and export_uid.
#include "packages/uids/uids.h"

#include <cstring>
#include <map>

#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/destruct.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

userid_t *root_uid = nullptr;
userid_t *backbone_uid = nullptr;

namespace {

// Keyed by the address of the shared name: equal names are one shared
// string, so address order is an identity order and lookup never compares
// text.
std::map<const char *, userid_t *> &uid_set() {
  // Never destroyed: the records live for the process and stay reachable.
  static auto *uids = new std::map<const char *, userid_t *>;
  return *uids;
}

// Pushes a new reference to a uid's name as the result.
void push_uid_name(const userid_t *uid) {
  if (uid)
    push_shared_string(uid->name);
  else
    push_number(0);
}

}  // namespace

userid_t *add_uid(const char *name) {
  char *shared = make_shared_string(name);
  auto &uids = uid_set();
  auto found = uids.find(shared);
  if (found != uids.end()) {
    free_string(shared);
    return found->second;
  }
  auto *uid = new userid_t{shared};
  uids.emplace(shared, uid);
  return uid;
}

void clear_uids() {
  auto &uids = uid_set();
  for (auto &entry : uids) {
    free_string(entry.second->name);
    delete entry.second;
  }
  uids.clear();
  root_uid = backbone_uid = nullptr;
}

void set_root_uid(const char *name) { root_uid = add_uid(name); }
void set_backbone_uid(const char *name) { backbone_uid = add_uid(name); }

void give_uid_to_object(object_t *ob, const char *path) {
  if (!master_ob) {
    ob->uid = ob->euid = add_uid("NONAME");
    return;
  }
  push_malloced_string(ref_counted_string(path));
  svalue_t *ret = apply_master_ob(APPLY_CREATOR_FILE, 1);
  if (ret == MASTER_NOT_LOADED) {
    ob->uid = ob->euid = add_uid("NONAME");
    return;
  }
  if (!ret) error("master object: No function %s() defined!\n", applies_table[APPLY_CREATOR_FILE]);
  if (ret->type != T_STRING) {
    destruct_object(ob);
    error("Illegal object to load: return value of master::%s() was not a string.\n",
          applies_table[APPLY_CREATOR_FILE]);
  }
  // The uid would be the text before the NUL: a name the master never gave.
  const char *creator = c_string_answer(ret);
  if (!creator) {
    destruct_object(ob);
    error("Illegal object to load: return value of master::%s() holds a NUL byte.\n",
          applies_table[APPLY_CREATOR_FILE]);
  }
  if (current_object && current_object->uid && same_string(current_object->uid->name, creator)) {
    ob->uid = current_object->uid;
    ob->euid = current_object->euid;
    return;
  }
  ob->uid = ob->euid = add_uid(creator);
}

void f_getuid() {
  object_t *ob = sp->u.ob;
  if (!ob->uid)
    error("Object has no UID: This could happen if you call getuid() in master:creator_file().");
  const char *name = ob->uid->name;
  pop_stack();
  push_shared_string(name);
}

void f_geteuid() {
  const userid_t *euid = nullptr;
  if (sp->type == T_OBJECT) {
    euid = sp->u.ob->euid;
  } else if (sp->type == T_FUNCTION) {
    object_t *owner = sp->u.fp->hdr.owner;
    if (owner) euid = owner->euid;
  }
  // The record outlives the argument: it is never freed.
  pop_stack();
  push_uid_name(euid);
}

void f_seteuid() {
  object_t *ob = current_object;
  if (sp->type == T_NUMBER) {
    if (sp->u.number != 0) bad_arg(1, EFUN_seteuid);
    ob->euid = nullptr;
    sp->u.number = 1;
    return;
  }
  // The master must judge the very name the euid becomes.
  c_string_arg(sp, 1, "seteuid");
  if (master_ob) {
    push_object(ob);
    push_svalue(sp - 1);
    svalue_t *ret = apply_master_ob(APPLY_VALID_SEESUID, 2);
    if (!ret || (ret->type == T_NUMBER && ret->u.number == 0)) {
      pop_stack();
      push_number(0);
      return;
    }
  }
  ob->euid = add_uid(sp->u.string);
  pop_stack();
  push_number(1);
}

void f_export_uid() {
  if (!current_object->euid) error("Illegal to export uid 0\n");
  object_t *ob = sp->u.ob;
  int result = 0;
  if (!ob->euid) {
    ob->uid = current_object->euid;
    result = 1;
  }
  pop_stack();
  push_number(result);
}
