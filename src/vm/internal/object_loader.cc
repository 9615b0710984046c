// Object loading: from a name to a compiled, permitted, created object.
#include "vm/internal/object_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "base/internal/file.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/regular_file.h"
#include "base/internal/stralloc.h"
#include "base/internal/tracing.h"
#include "base/internal/wall_clock.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/lexer.h"
#include "packages/core/c_string_arg.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "packages/uids/uids.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/destruct.h"
#include "vm/internal/master.h"
#include "vm/internal/otable.h"
#include "vm/internal/simulate.h"
#include "vm/internal/valid_path.h"

int num_objects_this_thread = 0;

// The loader's debug lines name the interpreter's object module as their
// source, as the rest of the object life cycle's lines do.
#define loader_debug(...)                                                \
  do {                                                                   \
    if (__builtin_expect(debug_level & DBG_d_flag, 0))                   \
      debug_log_impl("src/vm/internal/simulate", __LINE__, __VA_ARGS__); \
  } while (0)

namespace {

// Closes the source file and clears the compiler's hand-over however the
// compile ends.
struct source_fd_guard {
  int fd;
  explicit source_fd_guard(int f) : fd(f) {
    prolog_source_fd = f;
    prolog_source_is_fd = true;
  }
  ~source_fd_guard() {
    prolog_source_is_fd = false;
    prolog_source_fd = -1;
    ::close(fd);
  }
  source_fd_guard(const source_fd_guard &) = delete;
  source_fd_guard &operator=(const source_fd_guard &) = delete;
};

// Steps 1 and 2 of normalisation: leading '/' skipped, runs of '/'
// collapsed.  Its length decides whether a name is too long.
std::string collapse_slashes(const char *src) {
  while (*src == '/') src++;
  // Names almost never hold "//": copy the runs between such pairs whole.
  std::string out;
  const char *run = src;
  for (const char *p = std::strstr(src, "//"); p; p = std::strstr(run, "//")) {
    out.append(run, static_cast<size_t>(p - run) + 1);
    run = p + 1;
    while (*run == '/') run++;
  }
  out.append(run);
  return out;
}

bool ends_with(const std::string &s, const char *suffix, size_t min_len) {
  size_t n = std::strlen(suffix);
  return s.size() >= min_len && s.compare(s.size() - n, n, suffix) == 0;
}

void strip_extensions(std::string &s) { s.resize(without_extensions(s).size()); }

// The object name of src; a name whose collapsed form exceeds limit bytes is
// refused rather than cut to some other object's name.
std::string checked_obname(const char *src, size_t limit, const char *what) {
  std::string s = collapse_slashes(src);
  if (s.size() > limit) error("%s name too long: more than %zu bytes.\n", what, limit);
  strip_extensions(s);
  return s;
}

bool is_regular_source(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int32_t load_time_now() { return static_cast<int32_t>(wall_clock_secs()); }

// Adds the new object at the head of the object list and in the name table.
void enter_object(object_t *ob, const std::string &name, program_t *prog) {
  ob->obname = strdup(name.c_str());
  ob->flags |= O_WILL_RESET;
  ob->prog = prog;
  ob->next_all = obj_list;
  ob->prev_all = nullptr;
  if (obj_list) obj_list->prev_all = ob;
  obj_list = ob;
  ObjectTable::instance()->insert(ob);
}

// The master's verdict on a new object: false only for the number 0.
bool master_allows(object_t *ob) {
  push_object(ob);
  svalue_t *v = apply_master_ob(APPLY_VALID_OBJECT, 1);
  return !(v && v != MASTER_NOT_LOADED && v->type == T_NUMBER && v->u.number == 0);
}

// An object's name with a leading "/", made once for the several master
// applies a new object goes through; each pushes a reference of its own.
struct object_path_t {
  char *path;
  explicit object_path_t(const object_t *ob) : path(add_slash(ob->obname)) {}
  ~object_path_t() { free_malloc_string(path); }
  object_path_t(const object_path_t &) = delete;
  object_path_t &operator=(const object_path_t &) = delete;
};

// Domain, author and privileges of a new (or renamed virtual) object, and
// its entries' object counts, then its uid.
void init_stats_privs_and_uid(object_t *ob) {
  object_path_t slashed(ob);
  const char *path = slashed.path;
  init_domain_for_ob(ob, path);

  push_malloced_string(ref_counted_string(path));
  svalue_t *v = apply_master_ob(APPLY_AUTHOR_FILE, 1);
  if (v == MASTER_NOT_LOADED) {
    ob->stats.author = master_author;
  } else if (const char *author = c_string_answer(v)) {
    ob->stats.author = add_stat_entry(author, &authors);
  } else {
    ob->stats.author = nullptr;
  }

  ob->privs = nullptr;
  // A master without "privs_file" would only have its argument popped again.
  if (current_object && current_object->uid && (!master_ob || master_defines(APPLY_PRIVS_FILE))) {
    push_malloced_string(ref_counted_string(path));
    if (master_ob) {
      v = apply_master_ob(APPLY_PRIVS_FILE, 1);
    } else {
      v = apply("privs_file", ob, 1, ORIGIN_DRIVER);
    }
    if (const char *privs = c_string_answer(v)) ob->privs = make_shared_string(privs);
  }

  if (ob->stats.domain) ob->stats.domain->objects++;
  if (ob->stats.author) ob->stats.author->objects++;
  give_uid_to_object(ob, path);
}

}  // namespace

void init_object(object_t *ob) { init_stats_privs_and_uid(ob); }

namespace {

// Marks ob for clean-up when its program defines "clean_up".
void note_clean_up(object_t *ob) {
  if ((ob->flags & O_DESTRUCTED) || !ob->prog) return;
  lookup_entry_s e = apply_cache_lookup("clean_up", ob->prog);
  if (e.progp && !(ob->prog->function_flags[e.runtime_index] & FUNC_UNDEFINED))
    ob->flags |= O_WILL_CLEAN_UP;
}

// The compiler's pending inherit, taken and cleared: its raw name and any
// inline source.
struct pending_inherit_t {
  std::string raw;
  std::string source;
};
pending_inherit_t take_pending_inherit(program_t **prog) {
  pending_inherit_t p{inherit_file, std::move(inherit_file_source)};
  inherit_file_source.clear();
  std::free(inherit_file);
  inherit_file = nullptr;
  if (*prog) free_prog(prog);
  *prog = nullptr;
  return p;
}

// Loads the inherit I that a compile of `name` stopped at, unless it is
// loaded already.
void load_pending_inherit(const pending_inherit_t &p, const std::string &inherit,
                          const std::string &name) {
  if (ObjectTable::instance()->find(inherit)) return;
  // The reason belongs to the compile this load starts; a load that starts
  // none (a missing file) or fails must not hand it to a later, unrelated
  // compile.
  struct reason_guard_t {
    ~reason_guard_t() { g_compile.next_load_reason.clear(); }
  } reason_guard;
  g_compile.next_load_reason = "while loading '/" + inherit + "' inherited by '/" + name + "'";
  object_t *ob = p.source.empty() ? load_object(p.raw.c_str(), 1)
                                  : load_object_from_source(p.source.c_str(), inherit.c_str());
  if (!ob) error("Inherited file '/%s' does not exist!\n", inherit.c_str());
}

// Passes the lines the last compile scanned to the compiled-lines average
// and starts the count again for the next compile.
void count_compiled_lines() {
  update_compile_av(total_lines);
  total_lines = 0;
}

}  // namespace

program_t *compile_source_file(const char *path, const std::string &progname, const std::string &name,
                                int depth, const char *depth_message) {
  int fd = open_regular_file(path, O_RDONLY);
  if (fd < 0) return nullptr;
  program_t *prog;
  {
    command_giver_guard cg(command_giver);
    source_fd_guard source(fd);
    prog = compile_file("", progname.c_str(), &g_driver_vm_context);
  }
  count_compiled_lines();
  if (!inherit_file) return prog;
  pending_inherit_t p = take_pending_inherit(&prog);
  std::string inherit = checked_obname(p.raw.c_str(), MAX_FIND_NAME, "Inherited file");
  if (inherit == name) error("Illegal to inherit self.\n");
  int limit = static_cast<int>(CONFIG_INT(CFG_INHERIT_CHAIN_SIZE));
  if (depth >= limit) error(depth_message, limit, name.c_str());
  load_pending_inherit(p, inherit, name);
  return reinterpret_cast<program_t *>(1);
}

int filename_to_obname(const char *src, char *dest, size_t size) {
  if (size == 0) return 1;
  std::string s = collapse_slashes(src);
  if (s.size() > size - 1) s.resize(size - 1);
  strip_extensions(s);
  std::memcpy(dest, s.c_str(), s.size() + 1);
  return 1;
}

std::string filename_to_obname(const char *src) {
  std::string s = collapse_slashes(src);
  strip_extensions(s);
  return s;
}

object_t *load_object(const char *lname, int callcreate) {
  std::string requested(lname);
  ScopedTracer tracer("LPC Load Object", EventCategory::VM_LOAD_OBJECT,
                      [&requested] { return nlohmann::json{{"name", requested}}; });

  int limit = static_cast<int>(CONFIG_INT(CFG_INHERIT_CHAIN_SIZE));
  if (++num_objects_this_thread > limit) {
    error("Inherit chain too deep: > %d when trying to load '%s'.\n", limit, requested.c_str());
  }
  std::string name = checked_obname(requested.c_str(), MAX_LOAD_NAME, "Object");

  const char *permitted = check_valid_path(requested.c_str(), master_ob, "load_object", 0);
  if (!permitted) error("Read access denied.\n");
  std::string path(permitted);

  if (current_object && !current_object->euid) {
    error("Can't load objects when no effective user.\n");
  }
  if (path.find('#') != std::string::npos) error("Cannot load a clone.\n");
  std::string stem = checked_obname(path.c_str(), MAX_LOAD_NAME, "Object");

  const char *ext;
  if (ends_with(path, ".lpc", 5)) {
    ext = ".lpc";
  } else if (ends_with(path, ".c", 3)) {
    ext = ".c";
  } else {
    ext = is_regular_source(stem + ".lpc") ? ".lpc" : ".c";
  }
  std::string file = stem + ext;
  std::string progname = name + ext;

  if (!is_regular_source(file)) {
    object_t *ob;
    {
      command_giver_guard cg(command_giver);
      ob = load_virtual_object(stem.c_str(), 0);
    }
    num_objects_this_thread--;
    return ob;
  }

  if (!legal_path(file.c_str())) {
    debug_message("Illegal pathname: /%s\n", logged_text(file).c_str());
    error("Illegal path name '/%s'.\n", file.c_str());
  }
  int fd = open_regular_file(file.c_str(), O_RDONLY);
  if (fd < 0) {
    debug_message("System Error: %s:%s:%s\n", "compile_file", logged_text(file).c_str(),
                  std::strerror(errno));
    error("Could not read the file '/%s'.\n", file.c_str());
  }

  program_t *prog;
  {
    command_giver_guard cg(command_giver);
    source_fd_guard source(fd);
    prog = compile_file("", progname.c_str(), &g_driver_vm_context);
  }
  count_compiled_lines();

  if (inherit_file) {
    pending_inherit_t p = take_pending_inherit(&prog);
    std::string inherit = checked_obname(p.raw.c_str(), MAX_FIND_NAME, "Inherited file");
    if (inherit == name) error("Illegal to inherit self.\n");
    load_pending_inherit(p, inherit, name);
    object_t *ob = ObjectTable::instance()->find(name);
    if (!ob) {
      ob = load_object(requested.c_str(), callcreate);
      if (ob) ob->load_time = load_time_now();
    }
    num_objects_this_thread--;
    return ob;
  }

  if (num_parse_error > 0 || !prog) {
    if (prog) free_prog(&prog);
    if (num_parse_error > 0) error("Error in loading object '/%s'\n", name.c_str());
    error("No program in object '/%s'!\n", name.c_str());
  }

  object_t *ob = get_empty_object(prog->num_variables_total);
  enter_object(ob, name, prog);
  {
    command_giver_guard cg(command_giver);
    if (!master_allows(ob)) {
      destruct_object(ob);
      error("master object: %s() denied permission to load '/%s'.\n",
            applies_table[APPLY_VALID_OBJECT], name.c_str());
    }
    init_object(ob);
    if (callcreate) call_create(ob, 0);
    note_clean_up(ob);
  }
  loader_debug("--/%s loaded.\n", logged_text(name).c_str());
  ob->load_time = load_time_now();
  num_objects_this_thread--;
  return ob;
}

object_t *load_object_from_source(const char *source_text, const char *oname) {
  std::string source(source_text);
  std::string name(oname);
  int limit = static_cast<int>(CONFIG_INT(CFG_INHERIT_CHAIN_SIZE));
  for (int retries = 0;; retries++) {
    program_t *prog;
    {
      command_giver_guard cg(command_giver);
      prog = compile_file(source, name.c_str(), &g_driver_vm_context);
    }
    count_compiled_lines();
    if (!inherit_file) {
      if (num_parse_error > 0 || !prog) {
        if (prog) free_prog(&prog);
        error("Error compiling in-memory source for '/%s'.\n", name.c_str());
      }
      object_t *ob = get_empty_object(prog->num_variables_total);
      enter_object(ob, name, prog);
      {
        command_giver_guard cg(command_giver);
        if (!master_allows(ob)) {
          destruct_object(ob);
          error("master object: %s() denied permission to load in-memory object '/%s'.\n",
                applies_table[APPLY_VALID_OBJECT], name.c_str());
        }
        init_object(ob);
        call_create(ob, 0);
        note_clean_up(ob);
      }
      ob->load_time = load_time_now();
      return ob;
    }
    pending_inherit_t p = take_pending_inherit(&prog);
    std::string inherit = checked_obname(p.raw.c_str(), MAX_FIND_NAME, "Inherited file");
    if (inherit == name) error("Illegal to inherit self.\n");
    if (retries >= limit) {
      error("Inherit chain too deep: > %d when compiling in-memory source for '/%s'.\n", limit,
            name.c_str());
    }
    load_pending_inherit(p, inherit, name);
    if (object_t *ob = ObjectTable::instance()->find(name)) return ob;
  }
}

object_t *find_object2(const char *name) {
  // The entry of the last object found: a loop cloning or calling one
  // object by name finds it again with one comparison.  A registered name
  // has no "//" and no extension, so a name that is exactly it (after the
  // leading slashes) needs none of the work below.
  static uint32_t last_found = 0;
  ObjectTable *table = ObjectTable::instance();
  const char *start = name;
  while (*start == '/') start++;
  if (object_t *ob = table->find_at(last_found, start)) return ob;
  object_t *ob;
  // The usual name has no "//" inside: looked up as a view, with no copy.
  if (!std::strstr(start, "//")) {
    std::string_view v(start);
    if (v.size() > MAX_FIND_NAME) return nullptr;
    ob = table->find(without_extensions(v));
  } else {
    std::string s = collapse_slashes(name);
    if (s.size() > MAX_FIND_NAME) return nullptr;
    strip_extensions(s);
    ob = table->find(s);
  }
  if (ob) last_found = ob->table_entry;
  return ob;
}

namespace {

// find_object's loading half, apart so that finding a loaded object (every
// clone of a blueprint) pays for none of its set-up.
[[gnu::noinline]] object_t *load_for_find(const char *name) {
  if (collapse_slashes(name).size() > MAX_FIND_NAME) return nullptr;
  object_t *ob = load_object(name, 1);
  if (ob && (ob->flags & O_DESTRUCTED)) return nullptr;
  return ob;
}

}  // namespace

object_t *find_object(const char *name) {
  if (object_t *ob = find_object2(name)) return ob;
  return load_for_find(name);
}

char *make_new_name(const char *name) {
  // The clone counter and its text "#<decimal>", counted up in place rather
  // than converted for every clone.  The counter wraps to 0 as an unsigned
  // int does.
  static unsigned int counter = 0;
  static char number[16] = "#0";
  static size_t number_len = 2;
  size_t len = std::strlen(name);
  auto *s = static_cast<char *>(std::malloc(len + number_len + 1));
  if (!s) throw std::bad_alloc();
  std::memcpy(s, name, len);
  std::memcpy(s + len, number, number_len + 1);
  if (++counter == 0) {
    std::memcpy(number, "#0", 3);
    number_len = 2;
  } else {
    size_t k = number_len - 1;
    while (number[k] == '9') number[k--] = '0';
    if (k == 0) {
      // All nines: now 1 and as many zeros, one digit longer.
      number[1] = '1';
      number[number_len++] = '0';
      number[number_len] = '\0';
    } else {
      number[k]++;
    }
  }
  return s;
}

object_t *load_virtual_object(const char *name, int nargs) {
  if (!master_ob) {
    if (nargs > 1) pop_n_elems(nargs - 1);
    return nullptr;
  }
  svalue_t *v;
  if (nargs <= 1) {
    push_malloced_string(add_slash(name));
    push_number(nargs);
    v = apply_master_ob(APPLY_COMPILE_OBJECT, 2);
  } else {
    int n = nargs - 1;
    array_t *args = allocate_empty_array(n);
    std::memcpy(args->item, sp - n + 1, sizeof(svalue_t) * n);
    sp -= n;
    push_malloced_string(add_slash(name));
    push_number(1);
    push_refed_array(args);
    v = apply_master_ob(APPLY_COMPILE_OBJECT, 3);
  }
  if (!v || v == MASTER_NOT_LOADED || v->type != T_OBJECT) return nullptr;
  object_t *ob = v->u.ob;

  std::string new_name;
  if (nargs > 0) {
    ob->flags |= O_CLONE;
    char *numbered = make_new_name(name);
    new_name = numbered;
    std::free(numbered);
  } else {
    object_t *existing = ObjectTable::instance()->find(name);
    if (existing && existing != ob) {
      destruct_object(ob);
      error("Virtual object name duplicates an existing object name: '%s'.\n", name);
    }
    ob->flags &= ~O_CLONE;
    new_name = name;
  }

  if (ob->stats.domain) ob->stats.domain->objects--;
  if (ob->stats.author) ob->stats.author->objects--;
  ObjectTable::instance()->remove(ob);
  std::free(ob->obname);
  ob->obname = strdup(new_name.c_str());
  ObjectTable::instance()->insert(ob);
  ob->flags |= O_VIRTUAL;
  ob->load_time = load_time_now();

  if (ob->privs) {
    free_string(ob->privs);
    ob->privs = nullptr;
  }
  init_stats_privs_and_uid(ob);

  apply("virtual_start", ob, 0, ORIGIN_DRIVER);
  return ob;
}

object_t *object_present2(const char *name, object_t *first) {
  size_t len = std::strlen(name);
  if (len == 0) return nullptr;
  std::string id(name);
  long count = 0;
  size_t blank = id.rfind(' ');
  if (std::isdigit(static_cast<unsigned char>(id[len - 1])) && blank != std::string::npos &&
      id.find_first_not_of("0123456789", blank + 1) == std::string::npos) {
    count = std::strtol(id.c_str() + blank + 1, nullptr, 10);
    id.resize(blank);
  }
  if (!first) return nullptr;
  // An "id" may move or destruct objects: the inventory is walked as it
  // stood, passing over what has left it before its turn.
  object_t *env = first->super;
  object_holder_t inventory;
  for (object_t *ob = first; ob; ob = ob->next_inv) inventory.hold(ob);
  for (object_t *ob : inventory.obs) {
    if (!still_inside(ob, env)) continue;
    copy_and_push_string(id.c_str());
    svalue_t *v = apply("id", ob, 1, ORIGIN_DRIVER);
    if (ob->flags & O_DESTRUCTED) return nullptr;
    if (v && !(v->type == T_NUMBER && v->u.number == 0)) {
      if (--count <= 0) return ob;
    }
  }
  return nullptr;
}

void try_reset(object_t *ob) {
  loader_debug("(lazy) RESET /%s\n", logged_text(ob->obname).c_str());
  ob->flags |= O_RESET_STATE;
  reset_object(ob);
}
