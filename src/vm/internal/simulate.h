// Runtime errors: raising them, error contexts that survive them, the catch
// value, the evaluation-limit flags, and fatal() for unrecoverable states.
#pragma once

#include <cstdint>

#include "vm/internal/base/svalue.h"

struct control_stack_t;

// One place that survives LPC errors; lives on the native stack of whoever
// opens it.  Open with save_context, close with pop_context in every case,
// call restore_context when the error exception arrived.
struct error_context_t {
  control_stack_t *save_csp;  // frame current when opened
  svalue_t *save_sp;          // value-stack top to return to (below the
                              // arguments of the protected call)
  object_t **save_cgsp;       // command-giver stack position
  error_context_t *save_context;  // the enclosing context
};

extern error_context_t *current_error_context;

// What a catch expression yields after an error: the message ("*" first) or
// the thrown value; the number 1 between catches.
extern svalue_t catch_value;
extern int num_error;          // nesting of uncaught errors being reported
extern int num_mudlib_error;   // nesting of calls to the master's handler
extern int max_eval_error;     // an evaluation-limit error is unwinding
extern volatile int outoftime;  // set by the evaluation deadline; tested per instruction
extern uint64_t max_eval_cost;  // evaluation limit in microseconds

// Formats the message and unwinds native code to the innermost error context.
[[noreturn]] void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Raises the counted string s (freed first) as the error text.
[[noreturn]] void error_needs_free(char *s);
// Reports err (which begins with '*') and raises the unwinding exception.
[[noreturn]] void error_handler(char *err);
// Unrecoverable state: reports, dumps what it can and ends the process.
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Calls the master's "crash" with message, the command giver and the current
// object (undefined when absent), errors caught; mudlibs save their players
// there.  False when there is no live master or it defines no "crash".
bool call_master_crash(const char *message);

// Opens ctx with the value-stack top `save_sp` (the current top by default)
// and makes it current.
void save_context(error_context_t *ctx, svalue_t *save_sp = nullptr);
// Makes the enclosing context current again.
void pop_context(error_context_t *ctx);
// Unwinds stacks and command givers to what ctx saved.
void restore_context(error_context_t *ctx);
// True when an LPC error raised now would be taken by a catch: the innermost
// error context is a catch's (other contexts contain errors as uncaught).
bool error_would_be_caught();
// Runs fn(arg) under a catch frame of its own, with catch_value reset to 1:
// true when it returned, false when an LPC error arrived (its message or
// thrown value is then in catch_value).  The stacks are back where they were
// either way, and an evaluation-limit or too-deep error raised inside leaves
// no mark: the next evaluation's catch takes its errors.
bool run_caught(void (*fn)(void *), void *arg);
template <typename Fn>
bool run_caught(Fn &&fn) {
  auto *f = &fn;
  return run_caught([](void *p) { (*static_cast<decltype(f)>(p))(); }, f);
}
// "program: ..., object: ..., file: ..." after text, to the debug log.
void debug_message_with_location(const char *text);
