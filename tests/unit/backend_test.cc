#include <event2/event.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend.h"
#include "backend_libevent.h"
#include "base/internal/rc.h"

namespace {

// A fresh queue at tick 0 with the default tick length.
class TickQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    CONFIG_INT(CFG_GAMETICK_MSEC) = 1000;
    g_current_gametick = 0;
  }
  void TearDown() override {
    ::testing::internal::CaptureStdout();
    clear_tick_events();
    ::testing::internal::GetCapturedStdout();
  }
  // Runs one tick and returns the ids that ran in it, in order.
  std::vector<int> tick() {
    ran.clear();
    call_tick_events();
    return ran;
  }
  TickEvent::callback_type mark(int id) {
    return [this, id] { ran.push_back(id); };
  }
  std::vector<int> ran;
};

TEST_F(TickQueue, RunsByDueTickThenByInsertion) {
  int delays[] = {2, 0, 1, 0, 2, 1};
  for (int id = 0; id < 6; id++) add_gametick_event(delays[id], mark(id));

  EXPECT_EQ(tick(), (std::vector<int>{1, 3}));
  EXPECT_EQ(g_current_gametick, 1u);
  EXPECT_EQ(tick(), (std::vector<int>{2, 5}));
  EXPECT_EQ(tick(), (std::vector<int>{0, 4}));
  EXPECT_EQ(tick(), (std::vector<int>{}));
  EXPECT_EQ(g_current_gametick, 4u);
}

TEST_F(TickQueue, EventsQueuedFromARunningEvent) {
  add_gametick_event(0, [this] {
    ran.push_back(1);
    // Same tick: after the rest of the current batch, and again from there.
    add_gametick_event(0, [this] {
      ran.push_back(3);
      add_gametick_event(0, mark(4));
    });
    add_gametick_event(1, mark(5));
  });
  add_gametick_event(0, mark(2));

  EXPECT_EQ(tick(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(tick(), (std::vector<int>{5}));
}

TEST_F(TickQueue, CancelledEventsNeverRunAndAreReleased) {
  add_gametick_event(1, mark(1))->valid = false;

  // A callback cancels a later event of its own batch.
  TickEvent *later = nullptr;
  add_gametick_event(1, [this, &later] {
    ran.push_back(2);
    later->valid = false;
  });
  later = add_gametick_event(1, mark(3));
  add_gametick_event(1, mark(4));

  // The callback holds the only reference to `held`: it must be released
  // when the cancelled event's tick comes, not before.
  std::weak_ptr<int> watch;
  {
    auto held = std::make_shared<int>(0);
    watch = held;
    add_gametick_event(1, [held] {})->valid = false;
  }

  EXPECT_EQ(tick(), (std::vector<int>{}));
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(tick(), (std::vector<int>{2, 4}));
  EXPECT_TRUE(watch.expired());
}

TEST_F(TickQueue, AnErrorEscapingACallbackDoesNotStopTheTick) {
  add_gametick_event(0, mark(1));
  add_gametick_event(0, [] { throw 42; });
  add_gametick_event(0, [] { throw std::runtime_error("worse"); });
  add_gametick_event(0, mark(2));
  ::testing::internal::CaptureStdout();
  std::vector<int> got = tick();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_NE(out.find("Uncaught error in a timed event: worse\n"), std::string::npos) << out;
  EXPECT_EQ(g_current_gametick, 1u);
}

TEST_F(TickQueue, ClearDeletesWithoutRunning) {
  std::weak_ptr<int> watch;
  {
    auto held = std::make_shared<int>(0);
    watch = held;
    add_gametick_event(0, [held, this] { ran.push_back(1); });
  }
  add_gametick_event(5, mark(2));
  add_gametick_event(300, mark(3));

  ::testing::internal::CaptureStdout();
  clear_tick_events();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "clear_tick_events: 3 leftover events cleared.\n");
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(tick(), (std::vector<int>{}));
}

TEST(GameTicks, DurationsBecomeTicks) {
  struct Case {
    int gametick_msec;
    int64_t msec;
    int ticks;
  } cases[] = {
      {1000, 300000, 300},     {1000, 1800000, 1800},   {1000, 3600000, 3600},
      {4000000, 300000, 1},    {4000000, 3600000, 1},   {0, 300000, 1},
      {0, 0, 1},               {1000, 0, 1},            {1000, 1, 1},
      {1000, 1001, 2},         {3, 10, 4},              {1, INT32_MAX, INT32_MAX},
      {1, int64_t{INT32_MAX} + 1, 1},                   {1, INT64_MAX, 1},
  };
  for (const Case &c : cases) {
    CONFIG_INT(CFG_GAMETICK_MSEC) = c.gametick_msec;
    EXPECT_EQ(time_to_gametick(c.msec), c.ticks) << c.msec << " ms at " << c.gametick_msec;
  }
}

// An event base of its own, installed as the process's base.
class EventLoop : public TickQueue {
 protected:
  void SetUp() override {
    TickQueue::SetUp();
    base = event_base_new();
    g_event_base = base;
  }
  void TearDown() override {
    g_event_base = nullptr;
    event_base_free(base);
    TickQueue::TearDown();
  }
  event_base *base = nullptr;
};

TEST_F(EventLoop, WalltimeEventsRunOnTheLoopInTimeOrder) {
  add_walltime_event(30, mark(3));
  add_walltime_event(0, mark(1));
  add_walltime_event(10, mark(2));
  add_walltime_event(5, mark(4))->valid = false;
  // A zero delay never runs inside the call that schedules it.
  EXPECT_TRUE(ran.empty());

  event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
  EXPECT_EQ(ran, (std::vector<int>{1}));
  // Returns when no one-shot events are left.
  event_base_dispatch(base);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(EventLoop, WalltimeEventWithoutABaseNeverRuns) {
  g_event_base = nullptr;
  TickEvent *event = add_walltime_event(0, mark(1));
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(event->valid);
  event_base_dispatch(base);
  EXPECT_TRUE(ran.empty());
}

TEST_F(EventLoop, MainLoopRunsTicksAndKeepsCounting) {
  CONFIG_INT(CFG_GAMETICK_MSEC) = 1;
  std::vector<uint64_t> seen;
  // Queued before the loop starts: counted from tick 0.
  add_gametick_event(0, [&] { seen.push_back(g_current_gametick); });
  add_gametick_event(2, [&] {
    seen.push_back(g_current_gametick);
    // Ticks go on while wall-clock events are pending, and a wall-clock
    // event may schedule tick work.
    add_walltime_event(0, [&] {
      add_gametick_event(1, [&] {
        seen.push_back(g_current_gametick);
        event_base_loopbreak(base);
      });
    });
  });

  backend_loop(base);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], 0u);
  EXPECT_EQ(seen[1], 2u);
  EXPECT_GE(seen[2], 4u);
  EXPECT_EQ(g_current_gametick, seen[2] + 1);
}

}  // namespace
