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
volatile int64_t g_deadline = 0;
volatile int64_t g_armed = 0;

int64_t monotonic_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Arms the timer for `at` (clock_gettime and timer_settime may be called from
// a signal handler).
void arm(int64_t at, int64_t now) {
  int64_t delay = at > now ? at - now : 1;
  struct itimerspec its = {};
  its.it_value.tv_sec = static_cast<time_t>(delay / 1000000000);
  its.it_value.tv_nsec = static_cast<long>(delay % 1000000000);
  g_armed = at;
  timer_settime(g_eval_timer, 0, &its, nullptr);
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
      arm(deadline, now);
    }
  }
  errno = saved_errno;
}

// The timer raises a real-time signal that only sets the flag.  SA_RESTART so
// that a system call inside an efun is resumed rather than failing.
bool ensure_timer() {
  if (g_timer_ready) return true;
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

}  // namespace

void set_eval(uint64_t usec) {
  outoftime = 0;
  if (!ensure_timer()) return;
  if (!usec) {
    // A timer still armed finds no deadline and stops.
    g_deadline = 0;
    return;
  }
  int64_t now = monotonic_ns();
  int64_t deadline = now + static_cast<int64_t>(usec > INT64_MAX / 4000 ? INT64_MAX / 4000 : usec) * 1000;
  g_deadline = deadline;
  // An armed timer that fires no later serves: it arms itself again then.
  int64_t armed = g_armed;
  if (armed == 0 || armed > deadline) arm(deadline, now);
}

int64_t get_eval() {
  int64_t deadline = g_deadline;
  if (deadline == 0) return 0;
  int64_t left = (deadline - monotonic_ns()) / 1000;
  return left > 0 ? left : 0;
}

void start_eval_if_top_level() {
  if (csp < control_stack) set_eval(max_eval_cost);
}

void eval_limit_reached() {
  debug_message("Eval interrupted: object %s cost limit reached, limit: %ld usec.\n",
                current_object ? logged_text(current_object->obname).c_str() : "(none)",
                static_cast<long>(max_eval_cost));
  max_eval_error = 1;
  outoftime = 0;
  error("Too long evaluation. Execution aborted.\n");
}
