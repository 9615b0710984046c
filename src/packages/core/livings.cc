// Living names and the efuns around livings.
#include "packages/core/livings.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/destruct.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/simulate.h"

uint64_t num_living_names = 0;
uint64_t num_searches = 0;
uint64_t search_length = 0;

namespace {

// The buckets (living_buckets of them, a power of two; 0 before the first
// use).  Zeroed by calloc, which takes a large table straight from the
// kernel: a bucket costs memory only once a name lands in its page, so a
// large configured table costs nothing at start-up.
object_t **hashed_living = nullptr;
size_t living_buckets = 0;

size_t bucket_of(const char *name) {
  auto h = static_cast<uint32_t>(hash_text(name, std::strlen(name)));
  return h & (living_buckets - 1);
}

bool destructed(const object_t *ob) { return ob->flags & O_DESTRUCTED; }

// May the current object see hidden livings?  No current object: no.
bool may_see_hidden() { return current_object && hook_master_valid_hide(current_object); }

}  // namespace

void init_living_names() {
  int32_t size = CONFIG_INT(CFG_LIVING_HASH_TABLE_SIZE);
  uint32_t buckets = 1;
  while (buckets < static_cast<uint32_t>(size > 1 ? size : 1) && buckets < (1u << 30)) buckets <<= 1;
  CONFIG_INT(CFG_LIVING_HASH_TABLE_SIZE) = static_cast<int32_t>(buckets);
  auto *table = static_cast<object_t **>(std::calloc(buckets, sizeof(object_t *)));
  if (!table) fatal("init_living_names: out of memory for %u buckets", buckets);
  // Called once at start-up; the table only ever starts empty.
  std::free(hashed_living);
  hashed_living = table;
  living_buckets = buckets;
}

void remove_living_name(object_t *ob) {
  ob->flags &= ~O_ENABLE_COMMANDS;
  if (!ob->living_name) return;
  num_living_names--;
  for (object_t **link = &hashed_living[bucket_of(ob->living_name)]; *link;
       link = &(*link)->next_hashed_living) {
    if (*link == ob) {
      *link = ob->next_hashed_living;
      break;
    }
  }
  free_string(ob->living_name);
  ob->living_name = nullptr;
  ob->next_hashed_living = nullptr;
}

void set_living_name(object_t *ob, const char *name) {
  uint16_t living = ob->flags & O_ENABLE_COMMANDS;
  remove_living_name(ob);
  if (!hashed_living) init_living_names();
  object_t **head = &hashed_living[bucket_of(name)];
  ob->next_hashed_living = *head;
  *head = ob;
  ob->living_name = make_shared_string(name);
  num_living_names++;
  ob->flags |= living;
}

object_t *find_living_object(const char *name, int user) {
  if (!name || !hashed_living) return nullptr;
  num_searches++;
  object_t **head = &hashed_living[bucket_of(name)];
  // The master's valid_hide may run LPC that takes livings out of the chain
  // or renames them: it is asked, once, before the walk, when a hidden
  // living of that name is in the chain.
  bool see_hidden = false;
  for (object_t *ob = *head; ob; ob = ob->next_hashed_living) {
    if ((ob->flags & O_HIDDEN) && (ob->flags & O_ENABLE_COMMANDS) && std::strcmp(ob->living_name, name) == 0) {
      see_hidden = may_see_hidden();
      break;
    }
  }
  for (object_t **link = head; *link; link = &(*link)->next_hashed_living) {
    object_t *ob = *link;
    search_length++;
    if ((ob->flags & O_HIDDEN) && !see_hidden) continue;
    if (!(ob->flags & O_ENABLE_COMMANDS) || std::strcmp(ob->living_name, name) != 0) continue;
    if (user && !(ob->flags & O_ONCE_INTERACTIVE)) continue;
    if (link != head) {
      *link = ob->next_hashed_living;
      ob->next_hashed_living = *head;
      *head = ob;
    }
    return ob;
  }
  return nullptr;
}

// ---- efuns ----------------------------------------------------------------------------

// Living names are hashed and compared as C strings: one holding a NUL
// would stand for its first part.
void f_set_living_name() {
  const char *name = c_string_arg(sp, 1, "set_living_name");
  if (current_object && !destructed(current_object)) set_living_name(current_object, name);
  pop_stack();
}

static void find_living_efun(int user) {
  object_t *ob = find_living_object(c_string_arg(sp, 1, user ? "find_player" : "find_living"), user);
  pop_stack();
  if (ob) {
    push_object(ob);
  } else {
    push_number(0);
  }
}

void f_find_living() { find_living_efun(0); }
void f_find_player() { find_living_efun(1); }

// livings(): every living object, named or not, newest first.
void f_livings() {
  bool hidden_listed = false;
  if (num_hidden > 0 && current_object) {
    hidden_listed = (current_object->flags & O_HIDDEN) || hook_master_valid_hide(current_object);
  }
  int max = static_cast<int>(CONFIG_INT(CFG_MAX_ARRAY_SIZE));
  push_refed_array(living_objects([=](object_t *ob) { return hidden_listed || !(ob->flags & O_HIDDEN); }, max));
}

void f_living() {
  int living = (sp->u.ob->flags & O_ENABLE_COMMANDS) ? 1 : 0;
  pop_stack();
  push_number(living);
}

std::vector<object_t *> named_living_objects() {
  std::vector<object_t *> found;
  found.reserve(num_living_names);
  for (size_t i = 0; i < living_buckets; i++)
    for (object_t *ob = hashed_living[i]; ob; ob = ob->next_hashed_living) found.push_back(ob);
  return found;
}
