#include "vm/internal/eval_limit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "base/internal/log.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

namespace {

timer_t g_eval_timer;
bool g_timer_ready = false;

// Nanoseconds on CLOCK_MONOTONIC.  `g_deadline` is the deadline in force (0:
// none); `g_armed` is when the timer fires next (0: not armed).  Starting an
// execution usually moves the deadline later, which needs no system call:
// the timer stays armed for the earlier time and, when it fires before the
// deadline, arms itself again for the rest.  Both are written by the main
// thread and read by the handler, which runs on the main thread too; a
// 64-bit store is one instruction, so the handler never sees half of one.
// Whenever `g_deadline` is later than now, the timer is armed for no later
// than it: every change of the deadline goes through set_deadline.
volatile int64_t g_deadline = 0;
volatile int64_t g_armed = 0;

// The end of the running top-level evaluation's grace (0: not used yet),
// fixed when native code first runs LPC after the evaluation's limit has
// passed; main thread only.
int64_t g_grace_end = 0;

// Native work at the top level holding an evaluation open (eval_scope_t).
int g_open_scopes = 0;

int64_t monotonic_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Arms the timer for `at`, an absolute time: however long the process
// stalls before the call, the timer fires at `at` or at once when that has
// passed (timer_settime may be called from a signal handler).
void arm(int64_t at) {
  struct itimerspec its = {};
  its.it_value.tv_sec = static_cast<time_t>(at / 1000000000);
  its.it_value.tv_nsec = static_cast<long>(at % 1000000000);
  g_armed = at;
  timer_settime(g_eval_timer, TIMER_ABSTIME, &its, nullptr);
}

int64_t usec_to_ns(uint64_t usec) {
  return static_cast<int64_t>(usec > INT64_MAX / 4000 ? INT64_MAX / 4000 : usec) * 1000;
}

// Makes `at` the deadline in force and clears outoftime.  The handler may run
// between any two of these steps, and their order is what keeps an expiry:
// the deadline is stored first, so that from then on the handler measures
// against it; the flag is cleared next, which erases only what an earlier
// deadline set; the timer is armed last, afresh only when it would fire
// later than `at`, so that it fires after the clear.  An expiry of `at`
// that came before the arming left g_armed 0, and the timer is armed again.
void set_deadline(int64_t at) {
  g_deadline = at;
  outoftime = 0;
  int64_t armed = g_armed;
  if (armed == 0 || armed > at) arm(at);
}

void on_eval_timer(int) {
  int saved_errno = errno;
  g_armed = 0;
  int64_t deadline = g_deadline;
  if (deadline) {
    int64_t now = monotonic_ns();
    if (now >= deadline) {
      outoftime = 1;
    } else {
      arm(deadline);
    }
  }
  errno = saved_errno;
}

// The timer raises a real-time signal that only sets the flag.  SA_RESTART so
// that a system call inside an efun is resumed rather than failing.
[[gnu::noinline, gnu::cold]] bool create_timer() {
  int signo = SIGRTMIN + 2;
  struct sigaction sa = {};
  sa.sa_handler = on_eval_timer;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(signo, &sa, nullptr) != 0) return false;
  // Delivered to the main thread only (the one running LPC), so that worker
  // threads never see the signal.
  struct sigevent sev = {};
  sev.sigev_notify = SIGEV_THREAD_ID;
  sev.sigev_signo = signo;
  sev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (timer_create(CLOCK_MONOTONIC, &sev, &g_eval_timer) != 0) {
    debug_message("Evaluation limit timer unavailable; the limit is not enforced.\n");
    return false;
  }
  g_timer_ready = true;
  return true;
}

// Every start of an evaluation asks: the usual answer is one test.
inline bool ensure_timer() { return g_timer_ready || create_timer(); }

}  // namespace

void set_eval(uint64_t usec) {
  if (!ensure_timer()) {
    outoftime = 0;
    return;
  }
  g_grace_end = 0;
  if (!usec) {
    // A timer still armed finds no deadline and stops; a flag it set
    // belongs to the evaluation that is over.
    g_deadline = 0;
    outoftime = 0;
    return;
  }
  set_deadline(monotonic_ns() + usec_to_ns(usec));
}

void renew_eval() {
  if (!ensure_timer() || !max_eval_cost) {
    outoftime = 0;
    return;
  }
  set_deadline(monotonic_ns() + usec_to_ns(max_eval_cost));
}

int64_t get_eval() {
  int64_t deadline = g_deadline;
  if (deadline == 0) return 0;
  int64_t left = (deadline - monotonic_ns()) / 1000;
  return left > 0 ? left : 0;
}

bool in_evaluation() { return csp >= control_stack || g_open_scopes > 0; }

void start_eval_if_top_level() {
  if (csp < control_stack && !g_open_scopes) set_eval(max_eval_cost);
}

eval_scope_t::eval_scope_t() : opened_(!in_evaluation()) {
  if (!opened_) return;
  set_eval(max_eval_cost);
  g_open_scopes++;
}

eval_scope_t::~eval_scope_t() {
  if (opened_) g_open_scopes--;
}

void eval_reentry_t::enter() {
  if (!in_evaluation()) {
    // What the flag says belongs to an evaluation that is over.
    outoftime = 0;
    saved_ = 0;
    return;
  }
  // Cleared before the clock is read: an expiry from here on sets the flag
  // again, and one that came before is seen on the clock.
  outoftime = 0;
  if (!g_timer_ready) return;  // no limit is enforced
  int64_t now = monotonic_ns();
  // A deadline that reset_eval_cost() renewed, or the grace already begun,
  // is still in force: the call runs under it.
  if (g_deadline > now) return;
  if (!g_grace_end) g_grace_end = now + usec_to_ns(max_eval_cost);
  if (now >= g_grace_end) {
    outoftime = 1;
    granted_ = false;
    return;
  }
  set_deadline(g_grace_end);
}

void eval_limit_reached() {
  debug_message("Eval interrupted: object %s cost limit reached, limit: %ld usec.\n",
                current_object ? logged_text(current_object->obname).c_str() : "(none)",
                static_cast<long>(max_eval_cost));
  max_eval_error = 1;
  outoftime = 0;
  error("Too long evaluation. Execution aborted.\n");
}
