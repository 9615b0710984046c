// Object save files: naming, writing through a temporary file, reading back
// and applying the lines to an object's variables.
#include "vm/internal/base/save_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/internal/gzip_file.h"
#include "base/internal/log.h"
#include "base/internal/rename_order.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/base/same_name_copies.h"
#include "vm/internal/base/saved_value.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"
#include "vm/internal/valid_path.h"

namespace {

constexpr size_t MAX_NAME_LENGTH = 99;          // longest variable name a line may carry
constexpr size_t MAX_SAVE_TEXT = 1u << 30;      // a save text must stay below 1 GiB

bool ends_with(const std::string &s, const char *suffix, size_t min_len) {
  size_t n = strlen(suffix);
  return s.size() > min_len && s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The program name as the header line carries it: plain saves cut it at its
// last "#".
std::string header_line(program_t *prog, bool cut) {
  std::string name = prog->filename;
  if (cut) {
    size_t hash = name.rfind('#');
    if (hash != std::string::npos) name.resize(hash);
  }
  return "#/" + name + "\n";
}

// A variable that a save writes: its name (a shared string of its program)
// and its slot among the object's variables.
struct saved_slot_t {
  const char *name;
  svalue_t *value;
};

// Appends the variables of prog that a save writes, in layout order:
// inherits first, recursively, then prog's own; nosave variables and all
// that a nosave inherit brings are left out.  The latter go to
// behind_nosave instead when it is given (variables declared nosave
// themselves go nowhere).  base: prog's first variable in the object; type:
// the enclosing inherits' modifiers.
void collect_saved(program_t *prog, svalue_t *base, int type, std::vector<saved_slot_t> &out,
                   std::vector<saved_slot_t> *behind_nosave = nullptr) {
  std::vector<saved_slot_t> *into = (type & DECL_NOSAVE) ? behind_nosave : &out;
  if (!into) return;
  for (int k = 0; k < prog->num_inherited; k++) {
    inherit_t &inh = prog->inherit[k];
    collect_saved(inh.prog, base + inh.variable_index_offset, type | inh.type_mod, out, behind_nosave);
  }
  svalue_t *own = base + (prog->num_variables_total - prog->num_variables_defined);
  for (int k = 0; k < prog->num_variables_defined; k++) {
    if (!(prog->variable_types[k] & DECL_NOSAVE)) into->push_back({prog->variable_table[k], &own[k]});
  }
}

std::vector<saved_slot_t> saved_slots(object_t *ob) {
  std::vector<saved_slot_t> slots;
  collect_saved(ob->prog, ob->variables, 0, slots);
  return slots;
}

// The saved variables by name.  A save's lines are matched to them by
// position: the n-th line of a name belongs to the n-th saved variable of
// that name (a surplus line to the last one).
same_name_copies_t<svalue_t *> copies_by_name(const std::vector<saved_slot_t> &slots) {
  same_name_copies_t<svalue_t *> copies;
  for (const saved_slot_t &s : slots) copies.add(s.name, s.value);
  return copies;
}

// Calls emit(name, text, whole, in_file) for each variable a save writes, in
// layout order.  A variable's text stops growing past *room bytes (which
// emit may lower as the save grows); whole is false for such a text, which
// is then partial.  in_file tells whether the line goes into the save: a
// text "0" is left out unless zeros is set or the name is held by several
// saved variables; those are all written, so that a restore can tell them
// apart by their order.  emit returns false to stop the walk.
template <class Emit>
void walk_saved(object_t *ob, bool zeros, const size_t *room, Emit &emit) {
  std::vector<saved_slot_t> slots = saved_slots(ob);
  std::unordered_map<std::string_view, int> held;  // saved variables of each name
  for (const saved_slot_t &s : slots) held[s.name]++;
  std::string text;
  for (const saved_slot_t &s : slots) {
    text.clear();
    bool whole = save_svalue(s.value, text, *room);
    bool in_file = zeros || text != "0" || held.find(s.name)->second > 1;
    if (!emit(s.name, text, whole, in_file)) return;
  }
}

// Bytes inflated between two looks at the evaluation limit.
constexpr size_t SAVE_READ_CHUNK = 65536;

// Called between chunks of a save being read: a compressed save of a few
// megabytes may inflate towards MAX_SAVE_TEXT, which takes seconds.
bool stop_at_eval_limit(const std::string &, void *) {
  check_eval_limit();
  return false;
}

// Makes current_object ob for the life of the guard.
struct current_object_guard {
  object_t *saved;
  explicit current_object_guard(object_t *ob) : saved(current_object) { current_object = ob; }
  ~current_object_guard() { current_object = saved; }
};

const struct {
  int bit;
  const char *message;
} line_errors[] = {
    {RESTORE_BAD_VALUE, "restore_object(): Illegal general format while restoring %s.\n"},
    {RESTORE_BAD_NUMBER, "restore_object(): Illegal numeric format while restoring %s.\n"},
    {RESTORE_BAD_ARRAY, "restore_object(): Illegal array format while restoring %s.\n"},
    {RESTORE_BAD_MAPPING, "restore_object(): Illegal mapping format while restoring %s.\n"},
    {RESTORE_BAD_STRING, "restore_object(): Illegal string format while restoring %s.\n"},
    {RESTORE_BAD_UTF8, "restore_object(): Invalid utf8 string while restoring %s.\n"},
    {RESTORE_BAD_CLASS, "restore_object(): Illegal class format while restoring %s.\n"},
};

}  // namespace

int save_object(object_t *ob, const char *file, int flags) {
  if (ob->flags & O_DESTRUCTED) return 0;
  bool compressed = flags & SAVE_COMPRESSED;
  std::string base = file;
  if (ends_with(base, ".lpc", 4))
    base.resize(base.size() - 4);
  else if (ends_with(base, ".c", 2))
    base.resize(base.size() - 2);
  else if (ends_with(base, ".o", 0))
    base.resize(base.size() - 2);
  std::string name = base + (compressed ? ".o.gz" : ".o");
  const char *approved = check_valid_path(name.c_str(), ob, "save_object", 1);
  if (!approved) error("Denied write permission in save_object().\n");
  std::string path = approved;

  // The save goes to a temporary file renamed over the old save
  // (file_replace_t), which is left as it was by any failure, an error
  // unwinding from the walk included.  Other hard links of the old save
  // (a backup) keep it.  The other form of the same save (".o" beside a
  // compressed save, ".o.gz" beside a plain one) is stale once this one
  // stands, and a restore prefers ".o.gz": it is removed then, and only
  // once this save's text and name are on disk, so that a cut leaves one
  // of the two.
  std::string other = compressed ? path.substr(0, path.size() - 3) : path + ".gz";
  struct stat other_st;
  bool other_form = lstat(other.c_str(), &other_st) == 0;
  gz_output_t out;
  if (other_form) out.keep_on_disk();
  std::string header = header_line(ob->prog, !compressed);
  if (!out.open(path.c_str(), compressed, true) || !out.write(header.data(), header.size()))
    error("Could not open /%s for a save.\n", out.written_name().c_str());

  std::string line;
  bool written = true;
  // A restore refuses a text of MAX_SAVE_TEXT bytes or more, so a save that
  // long is refused as it grows rather than written.
  size_t room = MAX_SAVE_TEXT - 1 - header.size();
  auto emit = [&](const char *var, const std::string &text, bool whole, bool in_file) {
    size_t line_len = strlen(var) + text.size() + 2;
    if (!whole || line_len > room) error("save_object: the saved text would exceed %zu bytes.\n", MAX_SAVE_TEXT);
    if (!in_file) return true;
    room -= line_len;
    // The name and the line end around the text, which can be megabytes:
    // it is written where it lies rather than copied into a line.
    line.assign(var).append(1, ' ');
    if (!out.write(line.data(), line.size()) || !out.write(text.data(), text.size()) || !out.write("\n", 1)) {
      debug_message("System Error: %s:%s\n", "save_object: printf", out.error_text().c_str());
      written = false;
      return false;
    }
    return true;
  };
  walk_saved(ob, flags & SAVE_ZEROS, &room, emit);
  if (written && !out.close()) {
    debug_message("System Error: %s:%s:%s\n", "save_object", logged_text(path).c_str(), out.error_text().c_str());
    written = false;
  }
  if (!written) {
    debug_message("Failed to completely save file. Disk could be full.\n");
    return 0;
  }
  if (other_form) remove_name(other.c_str());
  return 1;
}

std::optional<std::string> save_object_text(object_t *ob, bool save_zeros, size_t max_len) {
  std::string text = header_line(ob->prog, true);
  bool fits = true;
  size_t room = max_len;
  auto emit = [&](const char *var, const std::string &value, bool whole, bool in_file) {
    // The line and the closing NUL must fit, whether or not it is written.
    if (!whole || text.size() + strlen(var) + value.size() + 3 > max_len) {
      fits = false;
      return false;
    }
    if (!in_file) return true;
    text.append(var).append(1, ' ').append(value).append(1, '\n');
    room = max_len - text.size();
    return true;
  };
  walk_saved(ob, save_zeros, &room, emit);
  if (!fits || text.size() + 1 > max_len) return std::nullopt;
  return text;
}

int restore_object(object_t *ob, const char *file, int noclear) {
  if (ob->flags & O_DESTRUCTED) return 0;
  std::string base = file;
  if (ends_with(base, ".lpc", 3))
    base.resize(base.size() - 4);
  else if (ends_with(base, ".c", 0))
    base.resize(base.size() - 2);
  else if (ends_with(base, ".o", 0))
    base.resize(base.size() - 2);
  else if (ends_with(base, ".o.gz", 0))
    base.resize(base.size() - 5);
  // The compressed save is preferred when it exists; the master is asked
  // about the one file that is then read.
  size_t lead = base.find_first_not_of('/');
  std::string gz_name = (lead == std::string::npos ? std::string() : base.substr(lead)) + ".o.gz";
  struct stat st;
  bool compressed_save = stat(gz_name.c_str(), &st) == 0;
  std::string name = compressed_save ? "/" + gz_name : base + ".o";
  const char *approved = check_valid_path(name.c_str(), ob, "restore_object", 0);
  if (!approved) error("restore_object: read permission denied: %s.\n", name.c_str());
  std::string path = approved;

  gz_read_t in = gz_read_file(path.c_str(), MAX_SAVE_TEXT, SAVE_READ_CHUNK, stop_at_eval_limit);
  if (in.status == gz_read_status::OPEN_FAILED) return 0;
  // A compressed save is applied only once its stream has ended whole: one
  // cut short would restore its first lines and clear the rest.  Cut within
  // the gzip magic (empty, or its first byte alone) it does not even read
  // as compressed; a plain text under that name is still taken as it is.
  if (compressed_save && !in.compressed && (in.data.empty() || in.data == "\x1f")) {
    in.stream_cut = true;
    in.error = "unexpected end of file";
  }
  if (in.status == gz_read_status::READ_ERROR || in.stream_cut)
    error("restore_object: Error reading file: %s,  error: %s.\n", path.c_str(), in.error.c_str());
  if (in.data.size() >= MAX_SAVE_TEXT)
    error("restore_object: Maximum memory limit %d reached trying to read file: %s.\n",
          static_cast<int>(MAX_SAVE_TEXT), path.c_str());
  if (in.data.empty()) return 0;

  {
    current_object_guard guard(ob);
    if (!noclear) clear_saved_variables(ob);
    restore_object_from_buff(ob, &in.data[0], noclear);
  }
  if (debug_level & DBG_d_flag)
    debug_message("Object /%s restored from /%s.\n", logged_text(ob->obname).c_str(),
                  logged_text(path).c_str());
  return 1;
}

void restore_object_from_buff(object_t *ob, char *text, int noclear) {
  std::vector<saved_slot_t> slots, behind_nosave;
  collect_saved(ob->prog, ob->variables, 0, slots, &behind_nosave);
  same_name_copies_t<svalue_t *> targets = copies_by_name(slots);
  // A name no saved variable holds may still name one that a nosave
  // inherit brings (a file written before the inherit became nosave); its
  // lines are matched to those by position in the same way.  Built at the
  // first such line: a current file has none.
  std::optional<same_name_copies_t<svalue_t *>> fallback;
  char *line = text;
  while (*line) {
    char *nl = strchr(line, '\n');
    char *next = nl ? nl + 1 : line + strlen(line);
    if (nl) *nl = '\0';
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
    if (line[0] == '#') {
      line = next;
      continue;
    }
    char *space = strchr(line, ' ');
    if (!space || static_cast<size_t>(space - line) > MAX_NAME_LENGTH)
      error("restore_object(): Illegal file format - 1 (%s).\n", line);
    *space = '\0';
    const char *name = line;
    char *value_text = space + 1;

    svalue_t *const *target = targets.next(name);
    if (!target && !behind_nosave.empty()) {
      if (!fallback) fallback = copies_by_name(behind_nosave);
      target = fallback->next(name);
    }
    bool known = target != nullptr;
    // Undefined 0 stays for a text the reader does not recognise, unless
    // the variable keeps its old value.
    svalue_t value = known && !noclear ? const0u : const0;
    int err = restore_svalue(value_text, &value);
    if (err) {
      for (const auto &e : line_errors)
        if (err & e.bit) error(e.message, name);
    }
    if (known) {
      free_svalue(*target, "restore_object");
      **target = value;
    } else {
      push_svalue(&value);
      free_svalue(&value, "restore_object");
      copy_and_push_string(name);
      apply("restore_lost_variable", ob, 2, ORIGIN_DRIVER);
    }
    line = next;
  }
}

void clear_saved_variables(object_t *ob) {
  for (const saved_slot_t &s : saved_slots(ob)) {
    free_svalue(s.value, "clear_saved_variables");
    *s.value = const0u;
  }
}

