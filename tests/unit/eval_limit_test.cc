// The evaluation deadline as native code renews and re-enters it:
// reset_eval_cost() arms a whole new limit every time, also just after the
// timer fired, and LPC run after an evaluation's limit has passed gets one
// grace of a limit's length, shared, and then none.
#include <chrono>
#include <thread>

#include "efun_test_support.h"
#include "vm/internal/eval_limit.h"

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

}  // namespace
