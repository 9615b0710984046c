// Usage statistics: the domain and author lists, the charges made on them,
// their files, the hourly decay, and the efuns domain_stats, author_stats
// and set_author.
#include "packages/mudlib_stats/mudlib_stats.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "backend.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/regular_file.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "packages/uids/uids.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/destruct.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

_mstats *domains = nullptr;
_mstats *authors = nullptr;
_mstats *backbone_domain = nullptr;
_mstats *master_author = nullptr;

namespace {

// Longest statistics file path and longest name read back from a file.
constexpr size_t MAX_STAT_PATH = 259;

// Where a statistics file lives: a name holding "/" is taken as it is, any
// other goes into the log directory; one leading "/" is dropped so that the
// path stays inside the mudlib directory.
std::string stat_file_path(const char *file) {
  std::string path;
  if (std::strchr(file, '/')) {
    path = file;
  } else {
    const char *log_dir = config_str[CFG_LOG_DIR] ? config_str[CFG_LOG_DIR] : "";
    path = std::string(log_dir) + "/" + file;
    if (path.size() > MAX_STAT_PATH) path.resize(MAX_STAT_PATH);
  }
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  return path;
}

// Opens a statistics file; only a regular file is taken, so that a FIFO
// there cannot hold the start or the stop.  A failure is logged as
// "<severity>: unable to open stat file <file> for <purpose>", with the
// reason when the name was refused; null then.
FILE *open_stat_file(const char *file, const char *mode, const char *severity,
                     const char *purpose) {
  FILE *f = fopen_regular_file(stat_file_path(file).c_str(), mode);
  if (f) return f;
  if (errno == ENXIO || errno == EISDIR) {
    debug_message("%s: unable to open stat file %s for %s: %s.\n", severity, file, purpose,
                  open_failure_text(errno));
  } else {
    debug_message("%s: unable to open stat file %s for %s.\n", severity, file, purpose);
  }
  return nullptr;
}

void save_stat_list(const char *file, const _mstats *list) {
  FILE *f = open_stat_file(file, "w", "*Error", "writing");
  if (!f) return;
  for (; list; list = list->next) std::fprintf(f, "%s %d %d\n", list->name, list->moves, list->heart_beats);
  std::fclose(f);
}

// x * num / den without overflowing 32 bits on the way, truncated toward 0.
int scale(int x, int num, int den) { return static_cast<int>(static_cast<int64_t>(x) * num / den); }

void decay_list(_mstats *list) {
  for (; list; list = list->next) {
    list->moves = scale(list->moves, 99, 100);
    list->heart_beats = scale(list->heart_beats, 9, 10);
  }
}

void put_number(mapping_t *m, const char *key, int n) {
  svalue_t k = {T_STRING, STRING_CONSTANT, {}};
  k.u.string = const_cast<char *>(key);
  svalue_t *slot = find_for_insert(m, &k, 1);
  slot->type = T_NUMBER;
  slot->subtype = 0;
  slot->u.number = n;
  int_free_svalue(&k);
}

// Pushes a mapping whose allocation reference passes to the stack.
void push_new_mapping(mapping_t *m) {
  push_mapping(m);
  m->ref--;
}

mapping_t *counter_mapping(const _mstats *entry) {
  mapping_t *m = allocate_mapping(5);
  put_number(m, "moves", entry->moves);
  put_number(m, "errors", entry->errors);
  put_number(m, "heart_beats", entry->heart_beats);
  put_number(m, "array_size", entry->size_array);
  put_number(m, "objects", entry->objects);
  return m;
}

_mstats *find_entry(const char *name, _mstats *list) {
  int length = static_cast<int>(std::strlen(name));
  for (; list; list = list->next) {
    if (list->name == name) return list;
    if (list->length == length && std::memcmp(list->name, name, length) == 0) return list;
  }
  return nullptr;
}

// The efuns domain_stats and author_stats over one list.
void push_stats(_mstats *list, const char *efun) {
  if (st_num_arg == 1) {
    _mstats *entry = find_entry(c_string_arg(sp, 1, efun), list);
    pop_stack();
    if (entry)
      push_new_mapping(counter_mapping(entry));
    else
      push_number(0);
    return;
  }
  int count = 0;
  for (_mstats *e = list; e; e = e->next) count++;
  mapping_t *all = allocate_mapping(count);
  // The mapping is on the stack while it fills, so an error releases it.
  push_new_mapping(all);
  for (_mstats *e = list; e; e = e->next) {
    svalue_t k = {T_STRING, STRING_SHARED, {}};
    k.u.string = e->name;
    svalue_t *slot = find_for_insert(all, &k, 1);
    slot->type = T_MAPPING;
    slot->subtype = 0;
    slot->u.map = counter_mapping(e);
  }
}

}  // namespace

_mstats *add_stat_entry(const char *name, _mstats **list) {
  if (_mstats *found = find_entry(name, *list)) return found;
  auto *entry = new _mstats{};
  entry->name = make_shared_string(name);
  entry->length = static_cast<int>(std::strlen(name));
  entry->next = *list;
  *list = entry;
  return entry;
}

void clear_stat_lists() {
  for (_mstats **list : {&domains, &authors}) {
    while (_mstats *entry = *list) {
      *list = entry->next;
      free_string(entry->name);
      delete entry;
    }
  }
  backbone_domain = master_author = nullptr;
}

void add_array_size(statgroup_t *st, int n) {
  if (st->domain) st->domain->size_array += n;
  if (st->author) st->author->size_array += n;
}

// A bad "domain_file" answer: the half-made object goes before the error,
// as for a bad "creator_file" answer, so that no object without a uid stays
// loaded.  It is not counted in any entry yet.
[[noreturn]] static void refuse_domain(object_t *ob, const char *why) {
  ob->stats.domain = ob->stats.author = nullptr;
  destruct_object(ob);
  error("'domain_file' in the master object %s!\n", why);
}

void init_domain_for_ob(object_t *ob, const char *path) {
  if (!current_object || !current_object->uid) {
    ob->stats.domain = add_stat_entry("NONAME", &domains);
    return;
  }
  push_malloced_string(ref_counted_string(path));
  svalue_t *ret = master_ob ? apply_master_ob(APPLY_DOMAIN_FILE, 1)
                            : apply(applies_table[APPLY_DOMAIN_FILE], ob, 1, ORIGIN_DRIVER);
  if (!ret || ret == MASTER_NOT_LOADED || (ret->type == T_NUMBER && ret->u.number == 0)) {
    ob->stats.domain = current_object->stats.domain;
    return;
  }
  if (ret->type != T_STRING) refuse_domain(ob, "must return a string");
  // The entry would be named by the text before the NUL.
  const char *name = c_string_answer(ret);
  if (!name) refuse_domain(ob, "returned a string holding a NUL byte");
  const _mstats *own = current_object->stats.domain;
  if ((own && same_string(own->name, name)) ||
      (backbone_domain && same_string(backbone_domain->name, name))) {
    ob->stats.domain = current_object->stats.domain;
    return;
  }
  ob->stats.domain = add_stat_entry(name, &domains);
}

// One file-name apply of the master; the answer is copied because the apply
// result slot is reused by the next apply.
static const char *file_apply_answer(int row, const char *file, char *buf, size_t size) {
  copy_and_push_string(file);
  const char *answer = c_string_answer(safe_apply_master_ob(row, 1));
  if (!answer) return nullptr;
  size_t len = std::strlen(answer);
  if (len > size - 1) len = size - 1;
  std::memcpy(buf, answer, len);
  buf[len] = '\0';
  return buf;
}

const char *domain_for_file(const char *file) {
  static char buf[512];
  return file_apply_answer(APPLY_DOMAIN_FILE, file, buf, sizeof buf);
}

const char *author_for_file(const char *file) {
  static char buf[50];
  return file_apply_answer(APPLY_AUTHOR_FILE, file, buf, sizeof buf);
}

void charge_compile_error(const char *file) {
  if (const char *name = domain_for_file(file)) {
    if (_mstats *entry = find_entry(name, domains)) entry->errors++;
  }
  if (const char *name = author_for_file(file)) {
    if (_mstats *entry = find_entry(name, authors)) entry->errors++;
  }
}

void save_stat_files() {
  save_stat_list("domain_stats", domains);
  save_stat_list("author_stats", authors);
}

void restore_stat_list(const char *file, _mstats **list) {
  FILE *f = open_stat_file(file, "r", "*Warning", "reading");
  if (!f) return;
  char name[MAX_STAT_PATH + 1];
  while (std::fscanf(f, "%259s", name) == 1) {
    _mstats *entry = add_stat_entry(name, list);
    int moves, heart_beats;
    if (std::fscanf(f, "%d %d", &moves, &heart_beats) != 2) break;
    entry->moves = moves;
    entry->heart_beats = heart_beats;
  }
  std::fclose(f);
}

void mudlib_stats_decay() {
  // Queued before the work, so the series never stops.
  add_gametick_event(time_to_gametick(3600000), mudlib_stats_decay);
  decay_list(domains);
  decay_list(authors);
}

void f_domain_stats() { push_stats(domains, "domain_stats"); }
void f_author_stats() { push_stats(authors, "author_stats"); }

void f_set_author() {
  c_string_arg(sp, 1, "set_author");
  if (current_object) {
    statgroup_t &st = current_object->stats;
    if (st.author) st.author->objects--;
    st.author = add_stat_entry(sp->u.string, &authors);
    st.author->objects++;
  }
  pop_stack();
}

// The interpreter's calls into the statistics.
void hook_count_error(object_t *ob) {
  if (ob->stats.domain) ob->stats.domain->errors++;
  if (ob->stats.author) ob->stats.author->errors++;
}
void hook_save_stat_files() { save_stat_files(); }
void hook_uncount_object(object_t *ob) {
  if (ob->stats.domain) ob->stats.domain->objects--;
  if (ob->stats.author) ob->stats.author->objects--;
}
