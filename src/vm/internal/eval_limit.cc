#include "vm/internal/eval_limit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "base/internal/log.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

namespace {

timer_t g_eval_timer;
bool g_timer_ready = false;
struct timespec g_deadline = {0, 0};  // CLOCK_MONOTONIC; zero when none is set

void on_eval_timer(int) { outoftime = 1; }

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
  struct itimerspec its = {};
  if (usec) {
    its.it_value.tv_sec = static_cast<time_t>(usec / 1000000);
    its.it_value.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    clock_gettime(CLOCK_MONOTONIC, &g_deadline);
    g_deadline.tv_sec += its.it_value.tv_sec;
    g_deadline.tv_nsec += its.it_value.tv_nsec;
    if (g_deadline.tv_nsec >= 1000000000) {
      g_deadline.tv_sec++;
      g_deadline.tv_nsec -= 1000000000;
    }
  } else {
    g_deadline = {0, 0};
  }
  timer_settime(g_eval_timer, 0, &its, nullptr);
}

int64_t get_eval() {
  if (g_deadline.tv_sec == 0 && g_deadline.tv_nsec == 0) return 0;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t left = (g_deadline.tv_sec - now.tv_sec) * 1000000LL +
                 (g_deadline.tv_nsec - now.tv_nsec) / 1000;
  return left > 0 ? left : 0;
}

void start_eval_if_top_level() {
  if (csp < control_stack) set_eval(max_eval_cost);
}

void eval_limit_reached() {
  debug_message("Eval interrupted: object %s cost limit reached, limit: %ld usec.\n",
                current_object ? current_object->obname : "(none)",
                static_cast<long>(max_eval_cost));
  max_eval_error = 1;
  outoftime = 0;
  error("Too long evaluation. Execution aborted.\n");
}
