// Utilities about objects: base names, a trial load, clones nothing refers
// to, events sent to an object and its inventory, the objects with a heart
// beat, the line count of a file and taking an object out of its shadow
// chain.  Lists leave hidden objects out unless
// the master lets the caller see them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/internal/interrupted_call.h"
#include "base/internal/rc.h"
#include "base/internal/regular_file.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/heart_beat.h"
#include "packages/core/livings.h"
#include "packages/core/string_value.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/object_lists.h"
#include "vm/internal/base/save_file.h"
#include "vm/internal/destruct.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/otable.h"
#include "vm/internal/valid_path.h"
#include "vm/internal/simulate.h"

namespace {

// Whether hidden objects may be listed for the caller: asked of the master
// ("valid_hide") at most once per efun call, and only while hidden objects
// exist.  It is asked before the walk, as the permission is made: the
// question may run LPC that destructs or moves the objects walked.  Without
// a current object they stay hidden; a hidden caller may see them when
// hidden_sees is set.
class HiddenPermission {
 public:
  explicit HiddenPermission(bool hidden_sees) : hidden_sees_(hidden_sees) {
    if (num_hidden > 0) ask();
  }
  bool allows(object_t *ob) {
    if (!(ob->flags & O_HIDDEN)) return true;
    if (asked_ < 0) ask();
    return asked_ == 1;
  }

 private:
  void ask() {
    asked_ = current_object && ((hidden_sees_ && (current_object->flags & O_HIDDEN)) ||
                                hook_master_valid_hide(current_object));
  }
  bool hidden_sees_;
  int asked_ = -1;
};

// The objects as a new array on top of the stack.
void push_objects(const std::vector<object_t *> &obs) { push_refed_array(object_array(obs)); }

// The newline bytes of the open file, counted over 2048-byte reads of no
// more than the size it had when opened: a file under /proc shows size 0 yet
// reads on for ever, and a file may grow while it is counted.  A count of
// gigabytes stops at the evaluation limit.  -1 on a read error.
LPC_INT count_newlines(int fd) {
  struct stat st;
  if (fstat(fd, &st) == -1) return -1;
  off_t left = st.st_size;
  LPC_INT count = 0;
  char buf[2048];
  interrupted_calls_t interrupted;
  while (left > 0) {
    ssize_t n = read(fd, buf, static_cast<size_t>(std::min<off_t>(left, sizeof buf)));
    if (interrupted.again(n)) continue;
    if (n < 0) return -1;
    if (n == 0) break;  // cut shorter since it was opened
    left -= n;
    count += std::count(buf, buf + n, '\n');
    if (left > 0) check_eval_limit();
  }
  return count;
}

}  // namespace

void f_base_name() {
  std::string name;
  if (sp->type == T_OBJECT) {
    if (sp->u.ob->flags & O_DESTRUCTED) {
      pop_stack();
      push_number(0);
      return;
    }
    name = std::string("/") + sp->u.ob->obname;
  } else if (sp->type == T_STRING) {
    name.assign(sp->u.string, string_length_kept(sp->u.string, svalue_strlen(sp)));
  } else {
    pop_stack();
    push_number(0);
    return;
  }
  size_t hash = name.find('#');
  if (hash != std::string::npos) name.erase(hash);
  pop_stack();
  push_malloced_string(new_counted_string(name.data(), name.size()));
}

void f_test_load() {
  // An object already loaded under the name steps aside while a fresh copy
  // is compiled, and gets its name back afterwards, also when the load
  // raises an error.
  struct NameKeeper {
    object_t *ob = nullptr;
    char *name = nullptr;
    ~NameKeeper() {
      if (!ob) return;
      std::free(ob->obname);
      ob->obname = name;
      if (!(ob->flags & O_DESTRUCTED)) ObjectTable::instance()->insert(ob);
      free_object(&ob, "test_load");
    }
  } keeper;
  std::string file = filename_to_obname(c_string_arg(sp, 1, "test_load"));
  object_t *old = find_object2(file.c_str());
  if (old) {
    // Counted before the blank name is made: a refused count leaves nothing.
    object_hold_t held(old, "test_load");
    char *blank = strdup("");
    if (!blank) error("Out of memory\n");
    keeper.ob = held.hand_over();
    keeper.name = old->obname;
    ObjectTable::instance()->remove(old);
    old->obname = blank;
  }
  object_t *ob = load_object(sp->u.string, 0);
  int result = 0;
  if (ob) {
    destruct_object(ob);
    result = 1;
  }
  pop_stack();
  push_number(result);
}

void f_get_garbage() {
  HiddenPermission hidden(true);
  std::vector<object_t *> found;
  auto limit = static_cast<size_t>(CONFIG_INT(CFG_MAX_ARRAY_SIZE));
  for (object_t *ob = obj_list; ob && found.size() < limit; ob = ob->next_all) {
    if (!(ob->flags & O_CLONE) || ob->ref != 1 || ob->super || ob->shadowing) continue;
    if (!hidden.allows(ob)) continue;
    found.push_back(ob);
  }
  push_objects(found);
}

void f_event() {
  int num_arg = st_num_arg;  // the event functions run efuns of their own
  svalue_t *arg = sp - num_arg + 1;
  int nextra = num_arg - 2;
  std::string fun = std::string("event_") + c_string_arg(&arg[1], 2, "event");
  object_t *caller = current_object;
  // Calls fun in ob with the caller and the extra arguments.
  auto send = [&](object_t *ob) {
    if (caller) {
      push_object(caller);
    } else {
      push_number(0);
    }
    for (int i = 0; i < nextra; i++) push_svalue(&arg[2 + i]);
    apply(fun.c_str(), ob, nextra + 1, ORIGIN_EFUN);
  };
  if (arg[0].type == T_ARRAY) {
    array_t *targets = arg[0].u.arr;  // held by the argument slot
    for (int i = 0; i < targets->size; i++) {
      svalue_t *t = &targets->item[i];
      if (t->type != T_OBJECT || (t->u.ob->flags & O_DESTRUCTED)) continue;
      object_holder_t held;
      held.hold(t->u.ob);
      send(t->u.ob);
    }
  } else if (arg[0].type == T_OBJECT && !(arg[0].u.ob->flags & O_DESTRUCTED)) {
    object_t *target = arg[0].u.ob;
    send(target);
    object_holder_t inventory;
    for (object_t *ob = target->contains; ob; ob = ob->next_inv)
      if (ob != caller && !(ob->flags & O_DESTRUCTED)) inventory.hold(ob);
    for (object_t *ob : inventory.obs)
      if (!(ob->flags & O_DESTRUCTED)) send(ob);
  }
  pop_n_elems(num_arg);
}

// The objects with a heart beat in queue order, cut at the maximum array
// size.  Whether hidden ones may be listed is asked (of the master, which
// may destruct objects or switch heart beats) before the queues are read
// for the answer, so no object is listed that the question took away.
void f_heart_beats() {
  HiddenPermission hidden(false);
  std::vector<object_t *> found;
  auto limit = static_cast<size_t>(CONFIG_INT(CFG_MAX_ARRAY_SIZE));
  for (object_t *ob : heart_beat_objects()) {
    if (found.size() >= limit) break;
    if (hidden.allows(ob)) found.push_back(ob);
  }
  push_objects(found);
}

// The living-name table's objects that are still living (enable_commands),
// in table order.
void f_named_livings() {
  HiddenPermission hidden(false);
  std::vector<object_t *> found;
  auto limit = static_cast<size_t>(CONFIG_INT(CFG_MAX_ARRAY_SIZE));
  for (object_t *ob : named_living_objects()) {
    if (found.size() >= limit) break;
    if ((ob->flags & O_ENABLE_COMMANDS) && hidden.allows(ob)) found.push_back(ob);
  }
  push_objects(found);
}

// Save-file text applied to the current object's variables, as
// restore_object applies a file; the text is cut at the maximum string
// length and read from a copy, since the reader rewrites it in place.
void f_restore_from_string() {
  int noclear = static_cast<int>(sp->u.number);
  std::string text(sp[-1].u.string, string_length_kept(sp[-1].u.string, svalue_strlen(sp - 1)));
  if (!noclear) clear_saved_variables(current_object);
  restore_object_from_buff(current_object, text.data(), noclear);
  pop_n_elems(2);
}

void f_file_length() {
  const char *path = check_valid_path(c_string_arg(sp, 1, "file_length"), current_object, "file_size", 0);
  LPC_INT result = -1;
  struct stat st;
  if (path && stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      result = -2;
    } else {
      fd_closer_t file{open_regular_file(path, O_RDONLY)};
      if (file.fd >= 0) result = count_newlines(file.fd);
    }
  }
  pop_stack();
  push_number(result);
}

void f_remove_shadow() {
  object_t *ob = sp->u.ob;
  int result = 0;
  if (ob->shadowing || ob->shadowed) {
    // The neighbours in the chain now shadow each other.
    if (ob->shadowed) ob->shadowed->shadowing = ob->shadowing;
    if (ob->shadowing) ob->shadowing->shadowed = ob->shadowed;
    ob->shadowing = nullptr;
    ob->shadowed = nullptr;
    result = 1;
  }
  pop_stack();
  push_number(result);
}
