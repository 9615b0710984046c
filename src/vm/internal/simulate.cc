// Raising LPC errors, error contexts and their recovery, the catch value, and
// fatal() with its state dump.
#include "vm/internal/simulate.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "base/internal/log.h"
#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/tracing.h"
#include "compiler/internal/lexer.h"
#include "vm/internal/base/debug.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/base/value_summary.h"
#include "vm/internal/call_trace.h"
#include "vm/internal/destruct.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/master.h"
#include "vm/internal/object_loader.h"

error_context_t *current_error_context = nullptr;
svalue_t catch_value = {T_NUMBER, 0, {.number = 1}};
int num_error = 0;
int num_mudlib_error = 0;
int max_eval_error = 0;
volatile int outoftime = 0;
uint64_t max_eval_cost = 0;

void save_context(error_context_t *ctx, svalue_t *save_sp) {
  ctx->save_csp = csp;
  ctx->save_sp = save_sp ? save_sp : sp;
  ctx->save_cgsp = cgsp;
  ctx->save_context = current_error_context;
  current_error_context = ctx;
}

void pop_context(error_context_t *ctx) { current_error_context = ctx->save_context; }

void restore_context(error_context_t *ctx) {
  while (csp > ctx->save_csp) pop_control_stack();
  while (cgsp > ctx->save_cgsp) restore_command_giver();
  if (sp > ctx->save_sp) {
    pop_n_elems(static_cast<int>(sp - ctx->save_sp));
  } else if (sp < ctx->save_sp) {
    debug_message("restore_context: value stack underflow by %lld elements, repairing.\n",
                  static_cast<long long>(ctx->save_sp - sp));
    while (sp < ctx->save_sp) *++sp = const0;
  }
  // A spread whose call never ran must not hand its extra values to the next
  // call made after the recovery.
  num_varargs = 0;
  // References made by the frames that went away die with them.  Those of the
  // frame that opened the context stay: its code goes on running.
  for (ref_t *r = global_ref_list; r;) {
    ref_t *next = r->next;
    if (r->csp > ctx->save_csp) kill_ref(r);
    r = next;
  }
}

bool error_would_be_caught() {
  if (!current_error_context) return false;
  // A catch opens its context and then pushes its frame, so the frame just
  // above the saved one tells whether a catch takes the error.  The slot is
  // only looked at while it is in use: a stale frame left there by an
  // earlier call says nothing about this context.
  control_stack_t *above = current_error_context->save_csp + 1;
  return csp >= above && (above->framekind & FRAME_MASK) == FRAME_CATCH;
}

bool run_caught(void (*fn)(void *), void *arg) {
  // The mark of an evaluation-limit or too-deep error raised inside ends
  // here, with the catch that takes it; one already unwinding stays marked.
  int eval_error = max_eval_error;
  int deep_error = too_deep_error;
  push_control_stack(FRAME_CATCH);
  error_context_t econ;
  save_context(&econ);
  econ.save_csp = csp - 1;
  int_free_svalue(&catch_value);
  catch_value = const1;
  try {
    fn(arg);
    pop_context(&econ);
    pop_control_stack();
    return true;
  } catch (const lpc_error_t &) {
    restore_context(&econ);
    pop_context(&econ);
    max_eval_error = eval_error;
    too_deep_error = deep_error;
    return false;
  }
}

void debug_message_with_location(const char *text) {
  // The error's text carries caller text (names, values, library messages).
  std::string message = logged_message(text);
  if (current_object && current_prog) {
    debug_message("%sprogram: /%s, object: /%s, file: %s\n", message.c_str(),
                  logged_text(current_prog->filename).c_str(), logged_text(current_object->obname).c_str(),
                  logged_text(get_line_number(pc, current_prog)).c_str());
  } else if (current_object) {
    debug_message("%sprogram: (none), object: /%s, file: (none)\n", message.c_str(),
                  logged_text(current_object->obname).c_str());
  } else {
    debug_message("%sprogram: (none), object: (none), file: (none)\n", message.c_str());
  }
}

static void no_error_handler(const char *err) {
  debug_message("No error handler for error: ");
  debug_message_with_location(err);
  if (num_mudlib_error == 1) dump_trace(CONFIG_INT(CFG_TRACE_CODE));
}

// Stores value (moved) under a string key.
static void map_insert(mapping_t *m, const char *key, svalue_t value) {
  svalue_t k = {T_STRING, STRING_CONSTANT, {}};
  k.u.string = const_cast<char *>(key);
  svalue_t *slot = find_for_insert(m, &k, 1);
  *slot = value;
  int_free_svalue(&k);
}

static svalue_t malloced_string_value(char *s) {
  svalue_t v = {T_STRING, STRING_MALLOC, {}};
  v.u.string = s;
  return v;
}

// The innermost error context when the master's error handler was entered;
// contexts opened inside the handler are newer.
static error_context_t *handler_entry_context = nullptr;

namespace {
struct handler_entry_guard {
  error_context_t *saved = handler_entry_context;
  handler_entry_guard() { handler_entry_context = current_error_context; }
  ~handler_entry_guard() { handler_entry_context = saved; }
  handler_entry_guard(const handler_entry_guard &) = delete;
  handler_entry_guard &operator=(const handler_entry_guard &) = delete;
};
}  // namespace

// Reports the error to the master's "error_handler" with a mapping that
// describes it; without a master or its handler, logs it.
static void mudlib_error_handler(const char *err, bool caught) {
  // The mapping is on the stack before anything is counted into it: a
  // refused count (the trace's objects, the current object) raises with
  // what was built freed as the error unwinds.
  check_stack(2);
  mapping_t *m = allocate_mapping(6);
  sp++;
  sp->type = T_MAPPING;
  sp->subtype = 0;
  sp->u.map = m;
  svalue_t v = {T_STRING, STRING_SHARED, {}};
  v.u.string = make_shared_string(err);
  map_insert(m, "error", v);
  if (current_prog) map_insert(m, "program", malloced_string_value(add_slash(current_prog->filename)));
  if (current_object) {
    add_ref(current_object, "mudlib_error_handler");
    v = {T_OBJECT, 0, {}};
    v.u.ob = current_object;
    map_insert(m, "object", v);
  }
  v = {T_ARRAY, 0, {}};
  v.u.arr = get_svalue_trace();
  map_insert(m, "trace", v);
  if (current_prog) {
    const char *file;
    int line;
    get_explicit_line_number_info(pc, current_prog, &file, &line);
    map_insert(m, "file", malloced_string_value(add_slash(file)));
    if (line) {
      v = {T_NUMBER, 0, {}};
      v.u.number = line;
      map_insert(m, "line", v);
    }
  }
  if (caught) push_number(1);
  // Caught or not, the master's row is called directly (origin driver).
  handler_entry_guard entry;
  svalue_t *ret = apply_master_ob(APPLY_ERROR_HANDLER, caught ? 2 : 1);
  if (!ret || ret == MASTER_NOT_LOADED) {
    no_error_handler(err);
  } else if (ret->type == T_STRING) {
    debug_message("%s", ret->u.string);
  }
}

// What the player is told of an error: wizards (and everyone when no
// "default error message" is configured) the message with its location,
// others only the configured message.
static void tell_error_to_user(const char *msg) {
  object_t *cg = command_giver;
  if (!cg || !cg->interactive) return;
  const char *default_message = config_str[CFG_DEFAULT_ERROR_MESSAGE];
  char text[4096];
  if ((cg->flags & O_IS_WIZARD) || !default_message || !*default_message) {
    if (current_object && current_prog) {
      snprintf(text, sizeof text, "%sprogram: /%s, object: /%s, file: %s\n", msg,
               current_prog->filename, current_object->obname, get_line_number(pc, current_prog));
    } else if (current_object) {
      snprintf(text, sizeof text, "%sprogram: (none), object: /%s, file: (none)\n", msg,
               current_object->obname);
    } else {
      snprintf(text, sizeof text, "%sprogram: (none), object: (none), file: (none)\n", msg);
    }
  } else {
    snprintf(text, sizeof text, "%s\n", default_message);
  }
  hook_add_message(cg, text, static_cast<int>(strlen(text)));
}

// The built-in report of an uncaught error, used without a master handler.
static void default_error_handler(const char *err) {
  static const char hb_message[] = "Zorvane driver tells you: You have no heart beat!\n";
  debug_message_with_location(err + 1);
  if (num_mudlib_error == 1) {
    const char *hb_name = dump_trace(CONFIG_INT(CFG_TRACE_CODE));
    if (hb_name && !find_object2(hb_name)) {
      char text[2048];
      snprintf(text, sizeof text, "error when executing program in destroyed object /%s\n",
               logged_text(hb_name).c_str());
      if (command_giver) hook_add_message(command_giver, text, static_cast<int>(strlen(text)));
      debug_message("%s", text);
    }
  }
  tell_error_to_user(err + 1);
  if (object_t *hb = hook_current_heartbeat_object()) {
    hook_stop_heart_beat(hb);
    debug_message("Heart beat in /%s turned off.\n", logged_text(hb->obname).c_str());
    if (hb->interactive) hook_add_message(hb, hb_message, sizeof hb_message - 1);
    hook_clear_current_heartbeat_object();
  }
}

// The location line and the call trace, in the debug log only.
static void log_with_trace(const char *err) {
  debug_message_with_location(err);
  dump_trace(CONFIG_INT(CFG_TRACE_CODE));
}

// The built-in report of an uncaught error.  Telling the player may run LPC
// (a shadow's "catch_tell", a snooper's "receive_snoop"): under the
// evaluation's grace when its limit has passed, and with none left the log
// alone has the report.  An error in that LPC is reported in turn and ends
// there, so that this report still finishes and clears the error's state.
static void report_without_master(char *err) {
  eval_reentry_t reentry;
  if (!reentry.granted()) {
    log_with_trace(err);
    return;
  }
  error_context_t ctx;
  save_context(&ctx);
  try {
    default_error_handler(err);
  } catch (const lpc_error_t &) {
    restore_context(&ctx);
  }
  pop_context(&ctx);
}

void error_handler(char *err) {
  hook_error_resets();
  if (!current_error_context) {
    debug_message("Driver BUG: error() with no error context: ");
    debug_message_with_location(err);
    dump_trace(CONFIG_INT(CFG_TRACE_CODE));
    fatal("error() without a context: %s", err + 1);
  }

  bool caught = error_would_be_caught();
  bool use_master = CONFIG_INT(CFG_MUDLIB_ERROR_HANDLER) != 0;

  if (caught) {
    if (!use_master) {
      log_with_trace(err);
    } else if (num_mudlib_error) {
      num_error++;
      debug_message("Error in error handler: ");
      debug_message_with_location(err);
      num_error--;
      if (num_mudlib_error == 1) dump_trace(CONFIG_INT(CFG_TRACE_CODE));
      // A catch outside the handler ends the handler's run: the unwinding
      // skips its caller's bookkeeping, so the nesting is reset here.  A
      // catch inside the handler lets it go on, and its caller lowers the
      // nesting when it returns.
      if (current_error_context == handler_entry_context) num_mudlib_error = 0;
    } else if (!too_deep_error) {
      // Runs under the evaluation's grace when its limit has passed (this
      // error may be the limit's); with none left, the log has the report.
      eval_reentry_t reentry;
      if (reentry.granted()) {
        num_mudlib_error = 1;
        mudlib_error_handler(err, true);
        num_mudlib_error--;
      } else {
        log_with_trace(err);
      }
    }
    if (max_eval_error) outoftime = 1;
    int_free_svalue(&catch_value);
    catch_value.type = T_STRING;
    catch_value.subtype = STRING_MALLOC;
    // The whole message, whatever "maximum string length" says.
    size_t len = strlen(err);
    catch_value.u.string = new_string(static_cast<uint32_t>(len));
    memcpy(catch_value.u.string, err, len + 1);
    throw lpc_error_t{"error handler"};
  }

  num_error++;
  if (current_object) hook_count_error(current_object);
  if (!use_master || too_deep_error) {
    report_without_master(err);
  } else if (num_mudlib_error == 0) {
    {
      eval_reentry_t reentry;
      if (reentry.granted()) {
        num_error--;
        num_mudlib_error = 1;
        mudlib_error_handler(err, false);
        num_mudlib_error--;
        num_error++;
      } else {
        log_with_trace(err);
      }
    }
    if (max_eval_error) outoftime = 1;
  } else if (num_mudlib_error > 10) {
    num_mudlib_error = 0;
    report_without_master(err);
  } else {
    debug_message("Error in mudlib error handler: ");
    debug_message_with_location(err);
    if (num_mudlib_error == 1) dump_trace(CONFIG_INT(CFG_TRACE_CODE));
    num_mudlib_error--;
  }
  num_error--;
  if (num_error || num_mudlib_error) {
    debug_message("Error '%s' occurred while trying to print error trace -- trace suppressed.\n",
                  logged_text(err).c_str());
  } else {
    max_eval_error = 0;
    too_deep_error = 0;
  }
  if (!current_error_context) fatal("Driver BUG: no error context.");
  throw lpc_error_t{"error handler error"};
}

void error(const char *fmt, ...) {
  // '*' marks a runtime error text inside the runtime; 2,045 characters of
  // message follow at most.
  char buf[2048];
  buf[0] = '*';
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf + 1, 2046, fmt, ap);
  va_end(ap);
  error_handler(buf);
}

void error_needs_free(char *s) {
  char buf[2048];
  buf[0] = '*';
  std::strncpy(buf + 1, s, 2046);
  buf[2047] = '\0';
  free_malloc_string(s);
  error_handler(buf);
}

static const char *frame_kind_name(int kind) {
  switch (kind & FRAME_MASK) {
    case FRAME_FUNCTION:
      return "FRAME_FUNCTION";
    case FRAME_FUNP:
      return "FRAME_FUNP";
    case FRAME_CATCH:
      return "FRAME_CATCH";
    default:
      return "FRAME_FAKE";
  }
}

// The JSON summary of v for the state dump; text that is not UTF-8 is
// shown with replacement characters rather than stopping the dump.
static void print_value(svalue_t *v) {
  std::string text =
      svalue_to_json_summary(v, 0).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::printf("  %s\n", text.c_str());
}

// Registers, the current frame's values and every frame, to standard output.
static void dump_vm_state() {
  std::printf("VM state:\n");
  std::printf("  current_object = %s\n", print_object_ptr(current_object).c_str());
  std::printf("  current_interactive = %p\n",
              static_cast<void *>(current_interactive));
  std::printf("  current_prog = %s\n", print_program_ptr(current_prog).c_str());
  std::printf("  caller_type = %d\n", caller_type);
  std::printf("  pc = %s\n", print_pc(current_prog, pc).c_str());
  std::printf("  fp = %p (sp - %td)\n", static_cast<void *>(fp), sp - fp);
  std::printf("  sp = %p\n", static_cast<void *>(sp));
  std::printf("  st_num_arg = %d\n", st_num_arg);
  std::printf("current stack:\n");
  if (csp >= control_stack) {
    svalue_t *base = csp->fp;
    for (svalue_t *v = base; v && v >= _stack && v < sp; v++) {
      std::printf("sv %td:\n", v - base);
      std::printf("  type = %s\n", type_name(v->type));
      print_value(v);
    }
  }
  int n = -1;
  for (control_stack_t *p = csp; p >= control_stack && p->prog; p--, n--) {
    std::printf("control stack: %d\n", n);
    std::printf("  framekind = %s", frame_kind_name(p->framekind));
    if (p->framekind & FRAME_EXTERNAL) std::printf("| FRAME_EXTERNAL");
    if (p->framekind & FRAME_OB_CHANGE) std::printf("| FRAME_OB_CHANGE");
    if (p->framekind & FRAME_RETURNED_FROM_CATCH) std::printf("| FRAME_RETURNED_FROM_CATCH");
    if (p->framekind & FRAME_CALL_OTHER) std::printf("| FRAME_CALL_OTHER");
    std::printf("(%d)\n", p->framekind);
    std::printf("  ob = %s\n", print_object_ptr(p->ob).c_str());
    std::printf("  prev_ob = %s\n", print_object_ptr(p->prev_ob).c_str());
    std::printf("  prog = %s\n", print_program_ptr(p->prog).c_str());
    std::printf("  pc = %s\n", print_pc(p->prog, p->pc).c_str());
    std::printf("  fp = %p\n", static_cast<void *>(p->fp));
    std::printf("  num_local_variables = %d\n", p->num_local_variables);
    std::printf("  function_index_offset = %d\n", p->function_index_offset);
    std::printf("  variable_index_offset = %d\n", p->variable_index_offset);
    std::printf("  caller_type = %d\n", p->caller_type);
  }
  std::fflush(stdout);
}

bool call_master_crash(const char *message) {
  if (!master_defines(APPLY_CRASH)) return false;
  // The report runs where no error may be raised (a fatal error, a stop on
  // a signal): an object that cannot take one more count goes as 0.
  auto push_countable = [](object_t *ob) {
    if (ob && has_ref_room(ob, 1))
      push_object(ob);
    else
      push_undefined();
  };
  copy_and_push_string(message);
  push_countable(command_giver);
  push_countable(current_object);
  eval_reentry_t reentry;
  safe_apply_master_ob(APPLY_CRASH, 3);
  return true;
}

[[noreturn]] static void abort_process() {
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void fatal(const char *fmt, ...) {
  static int in_fatal = 0;
  // The first report's message; a fatal error while reporting passes it on
  // to the master's "crash".
  static char msg[2048];
  if (in_fatal == 2) {
    debug_message("Fatal error while shutting down.  Aborting.\n");
    in_fatal = 0;
    abort_process();
  }
  if (in_fatal != 1) {
    in_fatal = 1;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // The message may quote an error's text; the master's "crash" gets it whole.
    std::string logged = logged_message(msg);
    debug_message("******** FATAL ERROR: %s\n", logged.c_str());
    // The process is about to abort: say why where a supervisor looks too.
    std::fprintf(stderr, "******** FATAL ERROR: %s\n", logged.c_str());
    // A recording that stopped itself with a full buffer is written too.
    if (!Tracer::filename.empty()) {
      Tracer::collect();
      // The writer must finish before the abort below ends every thread.
      Tracer::join_writers();
    }
    if (active_scanner && current_file) {
      debug_message("(occurred during compilation of %s at line %d)\n", logged_text(current_file).c_str(),
                    lpc_lex_current_line_ref());
    }
    if (current_object)
      debug_message("(current object was /%s)\n", logged_text(current_object->obname).c_str());
    if (current_prog) {
      dump_vm_state();
      std::printf("current program:\n");
      hook_dump_prog(current_prog, stdout, 3);
      std::fflush(stdout);
      dump_trace(1);
    }
    debug_message("Zorvane driver attempting to exit gracefully.\n");
    hook_save_stat_files();
  }
  in_fatal = 2;
  if (CONFIG_INT(CFG_TRAP_CRASHES)) {
    call_master_crash(msg);
    debug_message("crash() in master called successfully.  Aborting.\n");
  }
  in_fatal = 0;
  std::fflush(stdout);
  abort_process();
}
