// Edit sessions over user connections: the ed and in_edit efuns, the line
// entry, ending a session with its callbacks, and the emergency save.  The
// editor core (ed_buffer.h) sees the connection and the master only through
// the session_host_t below.
#include "packages/ed/ed_session.h"

#include <memory>
#include <string>

#include "base/internal/file.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "net/comm.h"
#include "net/interactive.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/regexp.h"
#include "packages/ed/ed_buffer.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"
#include "vm/internal/valid_path.h"

namespace {

// The callbacks' view of a file name: "/" in front, except for the name a
// function-pointer save reports.
std::string lpc_file_name(const std::string &name) { return name == "<function>" ? name : "/" + name; }

// Output, the prompt and path checks go to whichever object holds the
// connection now (exec may move it while the session is open).
class session_host_t : public ed_host_t {
 public:
  explicit session_host_t(object_t *user) : user_(user), ip_(user->interactive) { add_ref(user, "ed session"); }
  ~session_host_t() override {
    drop_write_fn();
    drop_exit_fn();
    free_object(&user_, "ed session");
  }

  // The user editing now; null once the session is detached or the user
  // is destructed.
  object_t *editor() const {
    if (!ip_ || !ip_->ob || (ip_->ob->flags & O_DESTRUCTED)) return nullptr;
    return ip_->ob;
  }
  // The connection record goes away only after the session is detached.
  void detach() { ip_ = nullptr; }

  void send(const char *text, size_t len) override {
    if (object_t *ob = editor()) add_message(ob, text, static_cast<int>(len));
  }
  bool output_dead() override { return !editor() || (ip_->iflags & IFLAG_NET_DEAD); }
  bool time_is_up() override {
    if (outoftime) stopped_by_deadline = true;
    return outoftime;
  }
  void set_prompt(const char *prompt) override {
    if (ip_) ip_->prompt = prompt;
  }
  bool make_path_absolute(std::string &name) override {
    copy_and_push_string(name.c_str());
    // An answer holding a NUL byte names no file, as a non-string does.
    const char *absolute = c_string_answer(apply_master_ob(APPLY_MAKE_PATH_ABSOLUTE, 1));
    if (!absolute) return false;
    name = absolute;
    return true;
  }
  bool validate_path(std::string &name, bool for_write) override {
    const char *checked = check_valid_path(name.c_str(), editor(), "ed_start", for_write);
    if (!checked) return false;
    name = checked;
    return true;
  }
  int save_setup(int value) override {
    if (!master_ob) return 0;
    push_object(editor() ? editor() : user_);
    push_number(value);
    svalue_t *v = apply_master_ob(APPLY_SAVE_ED_SETUP, 2);
    if (!v || v == MASTER_NOT_LOADED || (v->type == T_NUMBER && v->u.number == 0)) return -5;
    return 0;
  }
  bool write_permitted(const std::string &name) override {
    if (write_fn_.empty()) return true;
    copy_and_push_string(lpc_file_name(name).c_str());
    push_number(0);
    eval_reentry_t reentry;
    svalue_t *v = safe_apply(write_fn_.c_str(), exit_ob_, 2, ORIGIN_INTERNAL);
    return v && !(v->type == T_NUMBER && v->u.number == 0);
  }
  void write_finished(const std::string &name) override {
    if (write_fn_.empty()) return;
    copy_and_push_string(lpc_file_name(name).c_str());
    push_number(1);
    eval_reentry_t reentry;
    safe_apply(write_fn_.c_str(), exit_ob_, 2, ORIGIN_INTERNAL);
  }

  // Each callback name holds one reference on exit_ob; both are taken
  // before either callback is kept, so a refused one keeps neither.
  void set_callbacks(const char *write_fn, const char *exit_fn, object_t *exit_ob) {
    object_hold_t write_ref(write_fn ? exit_ob : nullptr, "ed write_fn");
    object_hold_t exit_ref(exit_fn ? exit_ob : nullptr, "ed exit_fn");
    if (write_fn) write_fn_ = write_fn;
    if (exit_fn) exit_fn_ = exit_fn;
    if (write_fn || exit_fn) exit_ob_ = exit_ob;
    write_ref.hand_over();
    exit_ref.hand_over();
  }
  void drop_write_fn() {
    if (write_fn_.empty()) return;
    write_fn_.clear();
    object_t *ob = exit_ob_;
    free_object(&ob, "ed write_fn");
  }
  void drop_exit_fn() {
    if (exit_fn_.empty()) return;
    exit_fn_.clear();
    object_t *ob = exit_ob_;
    free_object(&ob, "ed exit_fn");
  }
  // Hands the exit callback (name and its reference on exit_ob) to the
  // caller; false when there is none.
  bool take_exit_fn(std::string &name, object_t *&ob) {
    if (exit_fn_.empty()) return false;
    name.swap(exit_fn_);
    exit_fn_.clear();
    ob = exit_ob_;
    return true;
  }

  int busy = 0;           // line entries running on this buffer
  bool orphaned = false;  // ended while busy: freed when the entry returns
  bool saving = false;    // save_ed_buffer is running its callbacks
  bool stopped_by_deadline = false;  // a command of the current line stopped early

 private:
  object_t *user_;  // who started the session; holds a reference
  interactive_t *ip_;  // the connection; null once detached
  std::string write_fn_, exit_fn_;
  object_t *exit_ob_ = nullptr;
};

// The most memory the lines of one buffer may hold: sixteen texts of
// "maximum string length", far beyond any file the mudlib handles whole,
// and a bound on what copying lines ("1,$t$" again and again) can take.
size_t ed_byte_limit() { return 16 * static_cast<size_t>(CONFIG_INT(CFG_MAX_STRING_LENGTH)); }

session_host_t *host_of(ed_buffer_s *ed) { return static_cast<session_host_t *>(ed->host); }

ed_buffer_s *session_of(object_t *who) {
  if (!who || !who->interactive) return nullptr;
  return who->interactive->ed_buffer;
}

// Keeps a buffer alive while a line entry runs on it: LPC code called from
// the entry (callbacks, the master) may end the session meanwhile.
class busy_guard {
 public:
  explicit busy_guard(ed_buffer_s *ed) : ed_(ed) { host_of(ed)->busy++; }
  ~busy_guard() {
    session_host_t *host = host_of(ed_);
    if (--host->busy == 0 && host->orphaned) ed_free_buffer(ed_);
  }

 private:
  ed_buffer_s *ed_;
};

}  // namespace

void ed_start(const char *file, const char *write_fn, const char *exit_fn, int restricted, object_t *exit_ob,
              int scroll_lines) {
  regexp_user = REGEXP_USER_ED;
  if (!command_giver) error("No current user for ed().\n");
  if (!command_giver->interactive) error("Tried to start an ed session on a non-interactive user.\n");
  if (command_giver->interactive->ed_buffer) error("Tried to start an ed session, when already active.\n");
  object_t *user = command_giver;

  // The master is asked (setup and path) before the session exists, so
  // that an error or a destruct in its code meets no half-made session.
  push_object(user);
  svalue_t *setup = apply_master_ob(APPLY_RETRIEVE_ED_SETUP, 1);
  int saved = 0;
  if (setup && setup != MASTER_NOT_LOADED && setup->type == T_NUMBER) saved = static_cast<int>(setup->u.number);
  const char *checked = file ? check_valid_path(file, user, "ed_start", 0) : nullptr;
  // "." is what the check makes of the mudlib's root: a directory.
  std::string name = checked && std::string(checked) != "." ? checked : "";
  if (name.size() > 255) name.resize(255);
  if ((user->flags & O_DESTRUCTED) || !user->interactive || user->interactive->ed_buffer) return;

  // Every count the session holds is taken before it is attached: a
  // refused one leaves the user without a session.
  auto host = std::make_unique<session_host_t>(user);
  host->set_callbacks(write_fn, exit_fn, exit_ob);
  ed_buffer_s *ed = ed_new_buffer(host.release());
  if (!ed) error("Out of memory for ed().\n");
  user->interactive->ed_buffer = ed;
  if (saved) {
    ed->flags = saved & ED_OPT_ALL;
    ed->shiftwidth = saved & 0xf;
  }
  ed->restricted = restricted || !(user->flags & O_IS_WIZARD);
  ed->scroll_lines = scroll_lines ? scroll_lines : 22;
  ed->byte_limit = ed_byte_limit();

  if (!name.empty()) {
    ed_read_initial(ed, name.c_str());
  } else {
    add_message(user, "No file.\n", 9);
  }
  if (user->interactive) user->interactive->prompt = ":";
}

void ed_process_line(const char *line) {
  object_t *who = command_giver;
  ed_buffer_s *ed = session_of(who);
  if (!ed) return;
  bool end = false, orphaned = false;
  error_context_t econ;
  save_context(&econ);
  try {
    busy_guard busy(ed);
    // A typed line is a top-level execution: one deadline bounds commands
    // that repeat their work over the whole buffer, the write callbacks
    // they call included.
    eval_scope_t evaluation;
    host_of(ed)->stopped_by_deadline = false;
    end = ed_feed_line(ed, line);
    orphaned = host_of(ed)->orphaned;
    // A command the deadline stopped has told its user how far it got; the
    // deadline's error goes to the log as for any other execution.  One
    // that finished is not reported as aborted, however long it took.
    if (host_of(ed)->stopped_by_deadline) check_eval_limit();
  } catch (const lpc_error_t &) {
    restore_context(&econ);
  }
  pop_context(&econ);
  if (end && !orphaned) free_ed_buffer(who);
}

namespace {

// Ends the session of connection ip, whichever object holds it now.
void end_session(interactive_t *ip) {
  ed_buffer_s *ed = ip->ed_buffer;
  if (!ed) return;
  session_host_t *host = host_of(ed);
  ip->ed_buffer = nullptr;
  ip->prompt = "> ";
  host->detach();
  host->drop_write_fn();
  std::string exit_fn;
  object_t *exit_ob = nullptr;
  bool has_exit = host->take_exit_fn(exit_fn, exit_ob);
  if (host->busy) {
    host->orphaned = true;
  } else {
    ed_free_buffer(ed);
  }
  // The session is gone before the callback runs: it may start a new one.
  if (has_exit) {
    eval_reentry_t reentry;
    safe_apply(exit_fn.c_str(), exit_ob, 0, ORIGIN_INTERNAL);
    free_object(&exit_ob, "ed exit_fn");
  }
}

}  // namespace

void free_ed_buffer(object_t *who) {
  if (who && who->interactive) end_session(who->interactive);
}

// The master's code and the write callback run while the session is still
// open; either may destruct the user, whose destruction asks for this save
// again: that inner request finds the save running and leaves it to finish.
// The session is then ended through the connection record, which outlives
// the user's link to it until the event loop runs again.
void save_ed_buffer(object_t *who) {
  interactive_t *ip = who ? who->interactive : nullptr;
  ed_buffer_s *ed = ip ? ip->ed_buffer : nullptr;
  if (!ed || host_of(ed)->saving) return;
  host_of(ed)->saving = true;
  regexp_user = REGEXP_USER_ED;
  if (master_ob) {
    copy_and_push_string(("/" + ed->fname).c_str());
    push_object(who);
    // The answer must stay inside the mudlib like any other file name; one
    // holding a NUL byte names no file, as a non-string does.
    const char *answer = c_string_answer(safe_apply_master_ob(APPLY_GET_SAVE_FILE_NAME, 2));
    if (answer && ip->ed_buffer == ed) {
      std::string name(answer);
      if (!name.empty() && name[0] == '/') name.erase(0, 1);
      if (legal_path(name.c_str()) && !name.empty()) {
        ed_write_lines(ed, 1, ed->LastLn, name, false);
      } else {
        debug_message("ed: illegal save file name '%s' for /%s: buffer not saved\n",
                      logged_text(answer).c_str(), logged_text(who->obname).c_str());
      }
    }
  }
  if (ip->ed_buffer == ed) end_session(ip);
}

void f_ed() {
  int n = st_num_arg;
  svalue_t *arg = sp - n + 1;
  if (!command_giver || !command_giver->interactive) {
    pop_n_elems(n);
    return;
  }
  if (n >= 1 && arg[0].type != T_STRING) bad_argument(&arg[0], T_STRING, 1, EFUN_ed);
  const char *file = n >= 1 ? c_string_arg(&arg[0], 1, "ed") : nullptr;
  // The callbacks are kept and called by name as C strings.
  const char *write_fn = nullptr, *exit_fn = nullptr;
  int restricted = 0, scroll = 0;
  if (n == 2) {
    if (arg[1].type == T_STRING) {
      exit_fn = c_string_arg(&arg[1], 2, "ed");
    } else if (arg[1].type == T_NUMBER) {
      scroll = static_cast<int>(arg[1].u.number);
    } else {
      bad_argument(&arg[1], T_STRING | T_NUMBER, 2, EFUN_ed);
    }
  } else if (n >= 3) {
    if (arg[1].type != T_STRING) bad_argument(&arg[1], T_STRING, 2, EFUN_ed);
    if (n == 3 && arg[2].type == T_NUMBER) {
      exit_fn = c_string_arg(&arg[1], 2, "ed");
      (arg[2].u.number == 1 ? restricted : scroll) = static_cast<int>(arg[2].u.number);
    } else {
      if (arg[2].type != T_STRING) bad_argument(&arg[2], n == 3 ? T_STRING | T_NUMBER : T_STRING, 3, EFUN_ed);
      write_fn = c_string_arg(&arg[1], 2, "ed");
      exit_fn = c_string_arg(&arg[2], 3, "ed");
      if (n >= 4) {
        if (arg[3].type != T_NUMBER) bad_argument(&arg[3], T_NUMBER, 4, EFUN_ed);
        if (n == 4 && arg[3].u.number != 1) {
          scroll = static_cast<int>(arg[3].u.number);
        } else {
          restricted = static_cast<int>(arg[3].u.number);
        }
      }
      if (n == 5) {
        if (arg[4].type != T_NUMBER) bad_argument(&arg[4], T_NUMBER, 5, EFUN_ed);
        scroll = static_cast<int>(arg[4].u.number);
      }
    }
  }
  // ed_start copies what it keeps; the arguments stay on the stack until
  // it returns.
  ed_start(file, write_fn, exit_fn, restricted, current_object, scroll);
  pop_n_elems(n);
}

void f_in_edit() {
  std::string name;
  bool editing = false;
  if (sp->type == T_OBJECT) {
    ed_buffer_s *ed = session_of(sp->u.ob);
    if (ed) {
      editing = true;
      name = lpc_file_name(ed->fname);
    }
  }
  pop_stack();
  if (editing) {
    copy_and_push_string(name.c_str());
  } else {
    push_number(0);
  }
}
