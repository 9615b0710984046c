// The evaluation deadline as native code renews and re-enters it:
// reset_eval_cost() arms a whole new limit every time, also just after the
// timer fired, and LPC run after an evaluation's limit has passed gets one
// grace of a limit's length, shared, and then none.  The timer's expiry is
// kept whenever it comes, and a limit error taken by a native catch leaves
// no mark behind.
#include <dlfcn.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "efun_test_support.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

namespace {

// Where the next call of the runtime is held, as the scheduler or a
// debugger may stop the process there: just after it armed the timer, or
// just after it read the clock.  The call is held until the timer last
// armed has fired (ten seconds at most), then returns as if no time had
// passed.
enum class Hold { nowhere, after_arming, after_clock_read };
volatile Hold hold = Hold::nowhere;
timer_t last_armed;
bool armed_once = false;

void held_until_the_timer_fired(Hold where) {
  if (hold != where || !armed_once) return;
  hold = Hold::nowhere;
  struct itimerspec left;
  for (int i = 0; i < 10000; i++) {
    if (timer_gettime(last_armed, &left) != 0) break;
    if (left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The signal the expiry raised is delivered meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The next definition of name: the sanitizer's or the C library's.
template <typename F>
F next_definition(F, const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int timer_settime(timer_t timer, int flags, const struct itimerspec *value,
                             struct itimerspec *old) noexcept {
  static auto next = next_definition(&timer_settime, "timer_settime");
  int r = next(timer, flags, value, old);
  last_armed = timer;
  armed_once = true;
  held_until_the_timer_fired(Hold::after_arming);
  return r;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *now) noexcept {
  static auto next = next_definition(&clock_gettime, "clock_gettime");
  int r = next(clock, now);
  held_until_the_timer_fired(Hold::after_clock_read);
  return r;
}

namespace {

// Short enough for a quick test, long enough that a loaded machine does not
// pass a deadline between two lines.
constexpr uint64_t kLimitUsec = 200000;

// Waits until the timer has set outoftime; false after ten seconds, when a
// deadline is plainly not armed.
bool wait_for_flag() {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!outoftime) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class EvalLimit : public EfunTest {
 protected:
  void SetUp() override {
    EfunTest::SetUp();
    saved_cost = max_eval_cost;
    max_eval_cost = kLimitUsec;
  }
  void TearDown() override {
    set_eval(0);
    max_eval_error = 0;
    max_eval_cost = saved_cost;
    EfunTest::TearDown();
  }
  uint64_t saved_cost = 0;
};

TEST_F(EvalLimit, ResetEvalCostArmsAWholeLimitEveryTimeEvenAfterTheTimerFired) {
  set_eval(kLimitUsec);
  for (int round = 0; round < 3; round++) {
    // The timer has fired: the flag is set and nothing is armed any more.
    ASSERT_TRUE(wait_for_flag()) << "round " << round;
    EXPECT_EQ(run(f_set_eval_limit, {0}), std::to_string(kLimitUsec));
    EXPECT_EQ(outoftime, 0);
    EXPECT_GT(get_eval(), static_cast<int64_t>(kLimitUsec / 2)) << "a new limit from now";
    // Clearing the flag left a deadline that fires again.
  }
  ASSERT_TRUE(wait_for_flag());
}

TEST_F(EvalLimit, LpcAfterTheLimitRunsUnderOneSharedGraceThenNone) {
  eval_scope_t evaluation;
  {
    // The limit not reached: the call runs under the deadline in force.
    eval_reentry_t reentry;
    EXPECT_TRUE(reentry.granted());
    EXPECT_GT(get_eval(), 0);
  }
  ASSERT_TRUE(wait_for_flag());
  {
    eval_reentry_t first;
    EXPECT_TRUE(first.granted());
    EXPECT_EQ(outoftime, 0);
    EXPECT_GT(get_eval(), 0) << "the grace's deadline is armed";
    {
      // A second call inside, made while the first one's limit error
      // unwinds, shares the same grace.
      outoftime = 1;
      eval_reentry_t nested;
      EXPECT_TRUE(nested.granted());
      EXPECT_EQ(outoftime, 0);
    }
    EXPECT_EQ(outoftime, 1) << "the flag set again for the evaluation around";
    outoftime = 0;
    ASSERT_TRUE(wait_for_flag()) << "the grace has an end";
  }
  EXPECT_EQ(outoftime, 1);
  for (int i = 0; i < 2; i++) {
    eval_reentry_t spent;
    EXPECT_FALSE(spent.granted());
    EXPECT_EQ(outoftime, 1) << "LPC called now stops at once";
  }
  // An unwinding limit error with the flag cleared finds it spent too.
  outoftime = 0;
  max_eval_error = 1;
  {
    eval_reentry_t spent;
    EXPECT_FALSE(spent.granted());
    EXPECT_EQ(outoftime, 1);
  }
  max_eval_error = 0;
  // reset_eval_cost() renews the deadline, not the grace: a call after it
  // runs under the new deadline while it lasts.
  EXPECT_EQ(run(f_set_eval_limit, {0}), std::to_string(kLimitUsec));
  outoftime = 1;
  {
    eval_reentry_t renewed;
    EXPECT_TRUE(renewed.granted());
    EXPECT_EQ(outoftime, 0);
  }
  // A new top-level evaluation has its grace again.
  set_eval(kLimitUsec);
  ASSERT_TRUE(wait_for_flag());
  eval_reentry_t again;
  EXPECT_TRUE(again.granted());
  EXPECT_GT(get_eval(), 0);
}

TEST_F(EvalLimit, AtTheTopLevelTheFlagOfAnEvaluationThatIsOverIsCleared) {
  outoftime = 1;
  {
    eval_reentry_t reentry;
    EXPECT_TRUE(reentry.granted());
    EXPECT_EQ(outoftime, 0);
  }
  EXPECT_EQ(outoftime, 0);
}

// Each way of starting a deadline, held at its worst moment until the timer
// has fired for it: the flag is still set afterwards, where clearing it
// after the arming, or after a look at the clock, would erase it and leave a
// passed deadline with nothing armed to stop the evaluation.
TEST_F(EvalLimit, AnExpiryWhileTheProcessIsHeldIsNeverErased) {
  constexpr uint64_t kShortUsec = 20000;
  max_eval_cost = kShortUsec;
  eval_scope_t evaluation;
  // The timer has fired: no step below finds it armed for an earlier time.
  ASSERT_TRUE(wait_for_flag());
  auto expect_kept = [](const char *step) {
    EXPECT_TRUE(hold == Hold::nowhere) << step << " was not held";
    EXPECT_EQ(outoftime, 1) << step;
  };

  hold = Hold::after_arming;
  set_eval(kShortUsec);
  expect_kept("a new evaluation");

  hold = Hold::after_arming;
  renew_eval();
  expect_kept("reset_eval_cost()");

  {
    // The limit has passed: the call gets the grace, whose deadline is armed.
    hold = Hold::after_arming;
    eval_reentry_t grace;
    EXPECT_TRUE(grace.granted());
    expect_kept("LPC run under the grace");
  }

  // A limit error unwinds while a renewed deadline is in force: the call
  // runs under that deadline, which passes as the clock is read.
  renew_eval();
  max_eval_error = 1;
  {
    hold = Hold::after_clock_read;
    eval_reentry_t renewed;
    EXPECT_TRUE(renewed.granted());
    expect_kept("LPC run under a renewed deadline");
  }
}

// An evaluation-limit or too-deep error taken by a catch of native code ends
// there: the next evaluation's catch takes its errors.  One raised while
// such an error already unwinds leaves that one marked.
TEST_F(EvalLimit, AnErrorTakenByANativeCatchLeavesNoMark) {
  const struct {
    const char *error;
    int eval_error_before;
    void (*raise)();
  } cases[] = {
      {"the limit's", 0, [] { eval_limit_reached(); }},
      {"the limit's while one unwinds", 1, [] { eval_limit_reached(); }},
      {"a too deep recursion's", 0, [] {
         too_deep_error = 1;
         error("Too deep recursion.\n");
       }},
  };
  for (const auto &c : cases) {
    max_eval_error = c.eval_error_before;
    EXPECT_FALSE(run_caught([&] { c.raise(); })) << c.error;
    EXPECT_EQ(max_eval_error, c.eval_error_before) << c.error;
    EXPECT_EQ(too_deep_error, 0) << c.error;
    int_free_svalue(&catch_value);
    catch_value = const1;
  }
}

}  // namespace
