// The efuns that look at and rearrange files below the mudlib directory:
// file_size, get_dir (with wildcard patterns), stat, mkdir, rm, rmdir,
// rename and cp.  Every name passes the master's path check first.
#include "packages/core/file_management.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/internal/file.h"
#include "base/internal/file_replace.h"
#include "base/internal/leftover_sweep.h"
#include "base/internal/log.h"
#include "base/internal/parked_entry.h"
#include "base/internal/rc.h"
#include "base/internal/regular_file.h"
#include "base/internal/rename_order.h"
#include "base/internal/temporary_name.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/listed_name.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/simulate.h"
#include "vm/internal/valid_path.h"

namespace {

std::optional<std::string> checked_path(const char *file, const char *op, int write) {
  const char *path = check_valid_path(file, current_object, op, write);
  if (!path) return std::nullopt;
  return std::string(path);
}

// A status read that fails for a reason other than a missing or malformed
// name is worth a log line: the caller only sees the failure value.  The
// name is the caller's own text, so it goes in escaped and cut.
bool stat_logged(const char *op, const std::string &path, struct stat *st) {
  if (stat(path.c_str(), st) == 0) return true;
  if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG)
    debug_message("%s: cannot read the status of /%s: %s\n", op, logged_text(path).c_str(), strerror(errno));
  return false;
}

void log_copy_failure(const std::string &from, const std::string &to, const std::string &why) {
  debug_message("Error copying file from /%s to /%s, Error: %s\n", logged_text(from).c_str(),
                logged_text(to).c_str(), why.c_str());
}

std::string last_component(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A listed name (listed_name) or the last component of a checked path:
// valid text within "maximum string length" either way.
void put_string(svalue_t *slot, const std::string &s) {
  put_malloced_string(slot, new_counted_string(s.data(), s.size()));
}

void put_number(svalue_t *slot, LPC_INT n) {
  slot->type = T_NUMBER;
  slot->subtype = 0;
  slot->u.number = n;
}

// ({ name, size or -2 for a directory, modification time }); zeros when the
// status cannot be read.
array_t *long_entry(const std::string &name, const std::string &path) {
  array_t *a = allocate_empty_array(3);
  put_string(&a->item[0], name);
  struct stat st;
  bool ok = stat(path.c_str(), &st) == 0;
  put_number(&a->item[1], !ok ? 0 : S_ISDIR(st.st_mode) ? -2 : static_cast<LPC_INT>(st.st_size));
  put_number(&a->item[2], ok ? static_cast<LPC_INT>(st.st_mtime) : 0);
  return a;
}

void put_array(svalue_t *slot, array_t *a) {
  slot->type = T_ARRAY;
  slot->subtype = 0;
  slot->u.arr = a;
}

}  // namespace

// "*" matches any run (also none), "?" one character, a backslash makes the
// next pattern character literal; the whole name must match.  Iterative with
// one backtrack point, so no pattern makes it exponential.
bool match_string(const char *pattern, const char *name) {
  const char *star = nullptr, *resume = nullptr;
  while (true) {
    if (*pattern == '*') {
      while (*pattern == '*') pattern++;
      star = pattern;
      resume = name;
      continue;
    }
    if (*name == '\0' && *pattern == '\0') return true;
    bool step = false;
    if (*name != '\0') {
      if (*pattern == '?') {
        step = true;
        pattern++;
      } else if (*pattern == '\\') {
        if (pattern[1] != '\0' && pattern[1] == *name) {
          step = true;
          pattern += 2;
        }
      } else if (*pattern != '\0' && *pattern == *name) {
        step = true;
        pattern++;
      }
    }
    if (step) {
      name++;
      continue;
    }
    if (!star || *resume == '\0') return false;
    pattern = star;
    name = ++resume;
  }
}

// The listing of get_dir (also stat's answer for directories); null for 0.
array_t *get_dir(const char *arg, int64_t flags) {
  auto checked = checked_path(arg, "stat", 0);
  if (!checked) return nullptr;
  bool long_form = flags == -1;
  std::string name = *checked;
  bool cut = false;
  if (name.size() > 1) {
    size_t slash = name.rfind('/');
    if (slash != std::string::npos && (slash + 1 == name.size() || name.compare(slash + 1, std::string::npos, ".") == 0)) {
      name.resize(slash);
      cut = true;
      if (name.empty()) name = ".";
    }
  } else if (name.empty()) {
    name = ".";
  }

  std::string dir, pattern;
  bool use_pattern = false;
  struct stat st;
  if (stat(name.c_str(), &st) == -1) {
    if (cut) return nullptr;
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
      dir = ".";
      pattern = name;
    } else {
      dir = name.substr(0, slash);
      pattern = name.substr(slash + 1);
      if (dir.empty()) dir = ".";
    }
    use_pattern = true;
  } else if (cut || name == ".") {
    dir = name;
  } else {
    if (CONFIG_INT(CFG_MAX_ARRAY_SIZE) < (long_form ? 3 : 1)) error("Illegal array size.\n");
    array_t *a = allocate_empty_array(1);
    if (long_form)
      put_array(&a->item[0], long_entry(last_component(name), name));
    else
      put_string(&a->item[0], last_component(name));
    return a;
  }

  // ({ name as listed, name on disk }).  The pattern is matched against the
  // name as listed, the text LPC code gets and may match again; the status
  // is read under the name on disk.
  std::vector<std::pair<std::string, std::string>> listed;
  size_t limit = static_cast<size_t>(CONFIG_INT(CFG_MAX_ARRAY_SIZE));
  // A name of a temporary's shape that no maker holds is a killed
  // server's leftover, cleared as it is met (leftover_sweep.h).
  DIR *d = opendir(dir.c_str());
  if (!d) return nullptr;
  list_clearing_leftovers(
      d, dir.c_str(), [&] { listed.clear(); },
      [&](const char *n) {
        if (listed.size() >= limit) return false;
        if (use_pattern || (strcmp(n, ".") != 0 && strcmp(n, "..") != 0)) {
          std::string text = listed_name(n, strlen(n));
          if (!use_pattern || match_string(pattern.c_str(), text.c_str())) listed.emplace_back(std::move(text), n);
        }
        return listed.size() < limit;
      });
  closedir(d);
  if (long_form && !listed.empty() && CONFIG_INT(CFG_MAX_ARRAY_SIZE) < 3) error("Illegal array size.\n");
  std::sort(listed.begin(), listed.end());
  array_t *a = allocate_empty_array(static_cast<int>(listed.size()));
  for (size_t k = 0; k < listed.size(); k++) {
    if (long_form)
      put_array(&a->item[k], long_entry(listed[k].first, dir + "/" + listed[k].second));
    else
      put_string(&a->item[k], listed[k].first);
  }
  return a;
}

namespace {

void push_array_or_zero(array_t *a) {
  if (a)
    push_refed_array(a);
  else
    push_number(0);
}

// The longest name the system takes; a joined name beyond it is refused
// rather than cut.
bool name_fits(const std::string &path) { return path.size() < PATH_MAX; }

// Copies the file from over to.  The input is read only as far as the size
// it had when it was opened (a /proc file of size 0 that reads on copies as
// empty), and the evaluation limit is checked between blocks.  The copy
// replaces to as write_file does (file_replace_t): one that fails or is
// stopped leaves to as it was.  A move's copy (moving) replaces a symbolic
// link at to itself, and its text and name, and the volume's record of its
// inode, are on disk when it succeeds (its source is removed next).  On
// failure the system's text is in *why.
bool copy_bytes(const std::string &from, const std::string &to, std::string *why, bool moving = false) {
  int in = open_regular_file(from.c_str(), O_RDONLY);
  if (in < 0) {
    *why = strerror(errno);
    return false;
  }
  fd_closer_t closer{in};
  struct stat st;
  file_replace_t out;
  if (moving) out.replace_link_itself();
  bool ok = fstat(in, &st) == 0 && out.open(to.c_str(), st.st_mode & 0777) &&
            read_blocks(in, st.st_size, [&out](const char *p, size_t n) {
              check_eval_limit();
              return out.write(p, n);
            }) &&
            out.commit();
  if (!ok) *why = strerror(errno);
  return ok;
}

// The status of a target name: true when it exists; a failure other than
// absence raises.
bool target_exists(const std::string &to, struct stat *st) {
  if (stat(to.c_str(), st) == 0) return true;
  if (errno != ENOENT) error("/%s: unknown error\n", to.c_str());
  return false;
}

// cp's work once both names are checked: 1, or -1 for a failed copy or a
// joined target that does not fit, or 0 (nothing done) when both names
// reach one file.
int copy_file(const std::string &from, std::string to) {
  for (int round = 0; round < 2; round++) {
    struct stat st;
    if (lstat(from.c_str(), &st) == -1) error("/%s: lstat failed\n", from.c_str());
    if (target_exists(to, &st) && to == from)
      error("`/%s' and `/%s' are the same file", from.c_str(), to.c_str());
    if (round == 1) break;
    // A directory target receives the file under its own name.
    if (!check_valid_path(to.c_str(), current_object, "file_size", 0)) break;
    struct stat ts;
    if (stat(to.c_str(), &ts) != 0 || !S_ISDIR(ts.st_mode)) break;
    to = to + "/" + last_component(from);
    if (!name_fits(to)) return -1;
  }
  if (same_file(from.c_str(), to.c_str())) return 0;
  std::string why;
  if (!copy_bytes(from, to, &why)) {
    log_copy_failure(from, to, why);
    return -1;
  }
  return 1;
}

// The name as the file system resolves it: its directory with every link
// and "." followed, then its last component as it stands (not followed).
// Two spellings of one name ("d//f", "dlink/f" with dlink -> d) give the
// same text; empty when the directory cannot be resolved.
std::string resolved_name(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = directory_of(path);
  char buf[PATH_MAX];
  if (!realpath(dir.c_str(), buf)) return std::string();
  return std::string(buf) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// A move across file systems: a copy, on disk with its name, then the
// source removed, so that a power cut between them leaves at least one of
// the two (the source's volume orders nothing of the target's).  Like the
// system's rename the move replaces the target name itself: a symbolic
// link there is replaced by the whole copy in one rename, never written
// through into the file it names, which may be the source; a failed copy
// leaves it as it was (file_replace.h).
int move_across(const std::string &from, const std::string &to) {
  std::string why;
  if (!copy_bytes(from, to, &why, true)) {
    log_copy_failure(from, to, why);
    return 1;
  }
  // Time that ran out while the copy was written out stops the evaluation
  // with both files there, not after the source went.
  check_eval_limit();
  if (remove_name(from.c_str()) != 0) error("cannot remove `/%s'", from.c_str());
  return 0;
}

// Writes the text of the regular file at from out to the disk before it is
// renamed over another name, as the volume needs it (rename_order.h):
// false when the disk refuses it (the file must not then take the name).
// A file that cannot be opened moves as before.
bool write_out_before_rename(const std::string &from) {
  int fd = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st;
  volume_t volume;
  bool ok = !look_at_file(fd, &st, &volume)              ? write_out_text(fd)
            : renames_unordered(fd, volume) ? write_out_for_unordered_rename(fd)
                                             : ready_for_rename(fd, volume);
  close(fd);
  return ok;
}

// rename's work once both names are checked: 0, or 1 for a failure reported
// by value.  It does what the system's rename does with the names
// themselves, a symbolic link never followed: a file renamed onto a link to
// it takes the link's name.  Two exceptions answer truthfully where the
// system's rename would not: for two hard links of one file it does
// nothing, where here the source's name goes, as a move leaves it; and a
// link renamed onto the file it leads to would put the link in the file's
// place, pointing at itself, and lose the text: refused with 1.
int do_rename(std::string from, std::string to) {
  while (from.size() > 1 && from.back() == '/') from.pop_back();
  if (check_valid_path(to.c_str(), current_object, "file_size", 0)) {
    struct stat ts;
    if (stat(to.c_str(), &ts) == 0 && S_ISDIR(ts.st_mode)) {
      to = to + "/" + last_component(from);
      if (!name_fits(to)) return 1;
    }
  }
  struct stat st;
  if (lstat(from.c_str(), &st) == -1) error("/%s: lstat failed\n", from.c_str());
  struct stat ts;
  if (target_exists(to, &ts)) {
    if (to == from) error("`/%s' and `/%s' are the same file", from.c_str(), to.c_str());
    if (S_ISDIR(ts.st_mode)) error("/%s: cannot overwrite directory", to.c_str());
  }
  struct stat tl;
  bool to_named = lstat(to.c_str(), &tl) == 0;
  // A temporary that a replacement is writing is not LPC code's to move
  // nor to cover.
  if (hidden_from_opens(st) || (to_named && hidden_from_opens(tl)) || names_a_temporary(from.c_str()) ||
      names_a_temporary(to.c_str()))
    error("cannot move `/%s' to `/%s'\n", from.c_str(), to.c_str());
  if (to_named) {
    std::string to_name = resolved_name(to);
    if (to_name.empty()) return 1;
    if (st.st_dev == tl.st_dev && st.st_ino == tl.st_ino) {
      // One name spelled twice ("d//f"), or two hard links of one file.
      if (to_name == resolved_name(from))
        error("`/%s' and `/%s' are the same file", from.c_str(), to.c_str());
      if (unlink(from.c_str()) != 0) error("cannot move `/%s' to `/%s'\n", from.c_str(), to.c_str());
      return 0;
    }
    // A link moved onto the file it reaches would leave neither.
    char reached[PATH_MAX];
    if (S_ISLNK(st.st_mode) && !S_ISLNK(tl.st_mode) && realpath(from.c_str(), reached) && to_name == reached)
      return 1;
  }
  // A file moved over whatever has the name (a file, a link, a FIFO) has
  // its text written out first, so that the mudlib's own "write a new file,
  // rename it over the old" keeps the old text or the new at a power cut,
  // as a replacement does.  A name on another volume takes a copy that
  // writes itself out.
  if (to_named && S_ISREG(st.st_mode) && st.st_dev == tl.st_dev && !write_out_before_rename(from)) return 1;
  // A directory's name may lead elsewhere after the move: replacements look
  // again at which directory they write in.
  // A rename over a name frees what held it: where the volume writes names
  // in no order, the directory is written out with it (rename_order.h).
  bool renamed = false;
  auto rename_over = [&] { return rename(from.c_str(), to.c_str()) == 0; };
  if (to_named) {
    changed_then_written_out(directory_of(to).c_str(), rename_over, &renamed);
  } else {
    renamed = rename_over();
  }
  if (renamed) {
    note_name_moved();
    return 0;
  }
  if (errno != EXDEV) error("cannot move `/%s' to `/%s'\n", from.c_str(), to.c_str());
  int moved = move_across(from, to);
  note_name_moved();
  return moved;
}

// mkdir, rm and rmdir: check as a write for op, then call the system.  A
// name of a temporary's shape is refused, but for what a killed maker
// left there, which rm and rmdir clear (leftover_sweep.h): 1 where that
// removed what the call removes (removed), a file or a directory.
void simple_change(const char *efun, const char *op, int (*action)(const char *),
                   leftover_t removed = leftover_t::KEPT) {
  auto path = checked_path(c_string_arg(sp, 1, efun), op, 1);
  int result = 0;
  if (path && !names_a_temporary(path->c_str()))
    result = action(path->c_str()) == 0;
  else if (path && removed != leftover_t::KEPT)
    result = clear_leftover_named(path->c_str()) == removed;
  pop_stack();
  push_number(result);
}

// mkdir(p), and a descriptor on the directory made (-1 with errno set).
// It is made at a temporary's name nobody else knows (temporary_name.h),
// opened there and given p in one step that replaces nothing, so that the
// descriptor holds the directory made, whatever another program puts at p
// meanwhile; a server killed in between leaves it for the next run's sweep
// (leftover_sweep.h).  A volume that cannot rename so (EINVAL) makes it at
// p, from then on at once.
int made_directory(const char *p, bool *made) {
  char aside[PATH_MAX];
  name_lock_t held;  // (let go once the name aside is gone)
  if (!refuses_no_replace_at(p) && make_at_fresh_name(AT_FDCWD, p, false, aside, &held, [](int at, const char *n) {
        return mkdirat(at, n, 0777);
      })) {
    int fd = openat(held.dir(), held.last(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    *made = fd >= 0 && renameat2(held.dir(), held.last(), held.dir(), held.beside(p), RENAME_NOREPLACE) == 0;
    if (*made) return fd;
    int err = errno;
    struct stat st;
    if (err == EINVAL && fd >= 0 && fstat(fd, &st) == 0) note_refuses_no_replace(st.st_dev);
    if (fd >= 0) close(fd);
    unlinkat(held.dir(), held.last(), AT_REMOVEDIR);
    errno = err;
    if (err != EINVAL) return -1;
  }
  // The system's own answer for p, also where no such name could be made.
  *made = mkdir(p, 0777) == 0;
  return *made ? open(p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
}

// A directory made is written out before its name can reach the disk,
// where the volume needs that (made_then_written_out): its inode may be a
// freed file's.  One whose write-out fails goes again (it alone), and
// mkdir fails.
int make_dir(const char *p) {
  bool made = false, opened = false;
  int fd = made_then_written_out(AT_FDCWD, p, [&] {
    int dir = made_directory(p, &made);
    opened = dir >= 0;
    return dir;
  });
  if (fd >= 0) {
    close(fd);
  } else if (opened) {
    debug_message("mkdir: writing /%s failed: %s\n", logged_text(p).c_str(), strerror(errno));
    return -1;
  }
  return made ? 0 : -1;
}

}  // namespace

void f_file_size() {
  const char *file = c_string_arg(sp, 1, "file_size");
  LPC_INT size = -1;
  struct stat st;
  auto path = checked_path(file, "file_size", 0);
  if (path && stat_logged("file_size", *path, &st)) {
    size = S_ISDIR(st.st_mode) ? -2 : static_cast<LPC_INT>(st.st_size);
  } else {
    size_t n = strlen(file);
    if (n > 0 && file[n - 1] == '/') {
      std::string bare(file, n - 1);
      auto dir = checked_path(bare.c_str(), "file_size", 0);
      if (dir && stat_logged("file_size", *dir, &st) && S_ISDIR(st.st_mode)) size = -2;
    }
  }
  pop_stack();
  push_number(size);
}

void f_get_dir() {
  array_t *a = get_dir(c_string_arg(sp - 1, 1, "get_dir"), sp->u.number);
  pop_2_elems();
  push_array_or_zero(a);
}

void f_stat() {
  const char *file = c_string_arg(sp - 1, 1, "stat");
  LPC_INT flags = sp->u.number;
  auto path = checked_path(file, "stat", 0);
  if (!path) {
    pop_2_elems();
    push_number(0);
    return;
  }
  struct stat st;
  if (stat_logged("stat", *path, &st) && S_ISREG(st.st_mode)) {
    if (CONFIG_INT(CFG_MAX_ARRAY_SIZE) < 4) error("Illegal array size.\n");
    object_t *ob = find_object2(path->c_str());
    LPC_INT load_time = ob && object_visible(ob) ? ob->load_time : 0;
    array_t *a = allocate_empty_array(4);
    put_number(&a->item[0], static_cast<LPC_INT>(st.st_size));
    put_number(&a->item[1], static_cast<LPC_INT>(st.st_mtime));
    put_number(&a->item[2], load_time);
    put_number(&a->item[3], static_cast<LPC_INT>(st.st_ctime));
    pop_2_elems();
    push_refed_array(a);
    return;
  }
  array_t *a = get_dir(file, flags);
  pop_2_elems();
  push_array_or_zero(a);
}

void f_mkdir() { simple_change("mkdir", "mkdir", make_dir); }
// A removal frees the file's inode: where the volume writes names in no
// order, its directory is written out with it (rename_order.h).
void f_rm() {
  simple_change("rm", "remove_file", [](const char *p) { return remove_name(p); }, leftover_t::FILE_REMOVED);
}
// A directory that holds only what a killed server left is swept, and
// removed.
void f_rmdir() {
  simple_change(
      "rmdir", "rmdir",
      [](const char *p) {
        int removed = remove_name(p, true);
        return removed != 0 && (errno == ENOTEMPTY || errno == EEXIST) && sweep_directory(p) ? remove_name(p, true)
                                                                                              : removed;
      },
      leftover_t::DIRECTORY_REMOVED);
}

void f_rename() {
  const char *to_name = c_string_arg(sp, 2, "rename");
  auto from = checked_path(c_string_arg(sp - 1, 1, "rename"), "rename", 1);
  std::optional<std::string> to;
  if (from) to = checked_path(to_name, "rename", 1);
  int result = from && to ? do_rename(*from, *to) : 1;
  pop_2_elems();
  push_number(result);
}

void f_cp() {
  const char *from_name = c_string_arg(sp - 1, 1, "cp"), *to_name = c_string_arg(sp, 2, "cp");
  auto from = checked_path(from_name, "move_file", 0);
  auto to = checked_path(to_name, "move_file", 1);
  int result = !from ? -1 : !to ? -2 : copy_file(*from, *to);
  pop_2_elems();
  push_number(result);
}
