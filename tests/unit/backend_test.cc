#include <event2/event.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend.h"
#include "backend_libevent.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "vm/internal/base/instrs.h"
#include "vm_test_fixture.h"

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

TEST_F(TickQueue, DistantEventsKeepTheirOrderAndCanBeTakenOut) {
  // Around and far beyond the ticks the queue holds in its wheel; equal due
  // ticks in queue order.
  int delays[] = {3000, 1500, 1025, 1500, 1024, 1023, 5, 3000};
  for (int id = 0; id < 8; id++) add_gametick_event(delays[id], mark(id));
  TickEvent *dropped = add_gametick_event(2000, mark(8));
  tick_queue_remove(dropped);
  delete dropped;

  std::vector<std::pair<uint64_t, int>> seen;
  while (g_current_gametick <= 3000) {
    uint64_t now = g_current_gametick;
    for (int id : tick()) seen.emplace_back(now, id);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, int>>{
                      {5, 6}, {1023, 5}, {1024, 4}, {1025, 2}, {1500, 1}, {1500, 3}, {3000, 0}, {3000, 7}}));
}

TEST_F(TickQueue, ACounterMovedOnRunsEverythingDueUpToIt) {
  add_gametick_event(3, mark(1));
  add_gametick_event(2, mark(2));
  add_gametick_event(5000, mark(3));
  add_gametick_event(9000, mark(4));
  g_current_gametick = 5000;
  EXPECT_EQ(tick(), (std::vector<int>{2, 1, 3}));
  g_current_gametick = 100000;
  EXPECT_EQ(tick(), (std::vector<int>{4}));
  add_gametick_event(1, mark(5));
  EXPECT_EQ(tick(), (std::vector<int>{}));
  EXPECT_EQ(tick(), (std::vector<int>{5}));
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

  EXPECT_EQ(clear_tick_events(), 3);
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

TEST(LoadAverages, AClockSetBackSkipsTheIntervalAndCountsItsCommandsLater) {
  static int64_t now;
  g_load_av_clock = [] { return now; };
  // Far beyond the last update, whatever ran before: the average starts
  // from about 0.
  now = 4000000000;
  update_load_av();
  // Ten seconds back: no interval to average over (never an index into the
  // table of factors), but the commands are kept.
  now -= 10;
  for (int i = 0; i < 899; i++) update_load_av();
  // One second on: 900 commands over one second, decayed by exp(-1 / 900).
  now += 1;
  update_load_av();
  EXPECT_EQ(std::string(query_load_av()).substr(0, 11), "1.00 cmds/s");
  g_load_av_clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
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
  // Times far enough apart that no pause of a loaded machine between these
  // lines changes their order.
  add_walltime_event(600, mark(3));
  add_walltime_event(0, mark(1));
  add_walltime_event(300, mark(2));
  add_walltime_event(150, mark(4))->valid = false;
  // A zero delay never runs inside the call that schedules it.
  EXPECT_TRUE(ran.empty());

  // The first pass runs the zero delay; the others too when the machine
  // was slow enough to reach their times meanwhile.
  event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
  const std::vector<int> order = {1, 2, 3};
  ASSERT_FALSE(ran.empty());
  ASSERT_LE(ran.size(), order.size());
  EXPECT_EQ(ran, std::vector<int>(order.begin(), order.begin() + ran.size()));
  // Returns when no one-shot events are left.
  event_base_dispatch(base);
  EXPECT_EQ(ran, order);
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
  // Left over from start-up: the loop starts the interpreter afresh.
  svalue_t *empty = sp;
  push_number(7);
  caller_type = ORIGIN_INTERNAL;
  bool fresh = false;
  // Queued before the loop starts: counted from tick 0.
  add_gametick_event(0, [&] {
    seen.push_back(g_current_gametick);
    fresh = sp == empty && caller_type == 0 && csp == control_stack - 1;
  });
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
  EXPECT_TRUE(fresh);
}

// A chain of zero-delay events, each step a long piece of work, holds its
// tick for as long as it goes on; the loop takes its turns between the
// steps meanwhile.  What the loop runs then sees the chain's tick, but the
// work it queues waits as if queued after the tick: a zero-delay event runs
// in the next tick, after what the chain queued for that tick, and a delay
// of one tick counts from the next.
TEST_F(EventLoop, ALongTickLetsTheLoopTakeItsTurnsBetweenBatches) {
  CONFIG_INT(CFG_GAMETICK_MSEC) = 1;
  constexpr int kSteps = 12;
  int steps = 0;
  std::vector<std::string> seen;
  auto note = [&](const std::string &what) {
    seen.push_back(what + " step " + std::to_string(steps) + " tick " +
                   std::to_string(g_current_gametick));
  };
  std::function<void()> step = [&] {
    if (++steps == 1) {
      add_gametick_event(1, [&] { note("next tick"); });
      add_walltime_event(0, [&] {
        note("loop turn");
        add_gametick_event(0, [&] { note("zero delay"); });
        add_gametick_event(1, [&] {
          note("one tick");
          event_base_loopbreak(base);
        });
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    if (steps < kSteps) add_gametick_event(0, step);
  };
  add_gametick_event(0, step);

  backend_loop(base);
  // Three steps of 40 ms run past the loop's turn at 100 ms at the latest.
  ASSERT_EQ(seen.size(), 4u);
  int turn_step = 0;
  ASSERT_EQ(std::sscanf(seen[0].c_str(), "loop turn step %d", &turn_step), 1) << seen[0];
  EXPECT_EQ(seen[0], "loop turn step " + std::to_string(turn_step) + " tick 0");
  EXPECT_LE(turn_step, 3);
  EXPECT_EQ(seen[1], "next tick step 12 tick 1");
  EXPECT_EQ(seen[2], "zero delay step 12 tick 1");
  EXPECT_EQ(seen[3], "one tick step 12 tick 2");
}

// Objects in obj_list running a program that counts its resets (v0) and
// clean-ups (v1), keeps the last clean-up argument (v2) and answers the
// clean-up with v3.
class ResetScan : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    CONFIG_INT(CFG_TIME_TO_CLEAN_UP) = 600;
    CONFIG_INT(CFG_TIME_TO_RESET) = 900;
    CONFIG_INT(CFG_NO_RESETS) = 0;
    CONFIG_INT(CFG_LAZY_RESETS) = 0;
    CONFIG_INT(CFG_RANDOMIZED_RESETS) = 0;
    g_current_gametick = 1000;

    ProgramBuilder b("/scan.c");
    b.variables(4);
    b.function("reset").global(0).op(F_CONST1).op(F_ADD).global_lvalue(0).op(F_VOID_ASSIGN)
        .op(F_RETURN_ZERO);
    b.function("clean_up", 1)
        .global(1).op(F_CONST1).op(F_ADD).global_lvalue(1).op(F_VOID_ASSIGN)
        .local(0).global_lvalue(2).op(F_VOID_ASSIGN)
        .global(3).op(F_RETURN);
    counting = b.build();
  }
  void TearDown() override {
    obj_list = nullptr;
    ::testing::internal::CaptureStdout();
    clear_tick_events();
    ::testing::internal::GetCapturedStdout();
    VmTest::TearDown();
  }
  // A new object at the head of obj_list, last referenced at tick 0.
  object_t *listed(program_t *prog, uint16_t flags, LPC_INT answer = 1) {
    object_t *ob = object(prog, "ob");
    ob->flags |= flags;
    ob->time_of_ref = 0;
    ob->next_reset = INT64_MAX;
    if (prog == counting) ob->variables[3] = {T_NUMBER, 0, {.number = answer}};
    ob->next_all = obj_list;
    obj_list = ob;
    return ob;
  }
  static LPC_INT resets(object_t *ob) { return ob->variables[0].u.number; }
  static LPC_INT clean_ups(object_t *ob) { return ob->variables[1].u.number; }
  static LPC_INT clean_up_arg(object_t *ob) { return ob->variables[2].u.number; }

  program_t *counting = nullptr;
};

TEST_F(ResetScan, CleanUpOfIdleObjects) {
  // At tick 1000, one tick a second, 600 seconds of idleness asked for.
  struct Case {
    const char *what;
    uint16_t flags;
    LPC_INT answer;  // what "clean_up" returns
    uint64_t time_of_ref;
    int64_t next_cleanup;
    int calls;          // "clean_up" calls expected
    bool keeps_asking;  // O_WILL_CLEAN_UP afterwards
    int64_t next_cleanup_after;
  } cases[] = {
      {"idle, answers 1", O_WILL_CLEAN_UP, 1, 0, 0, 1, true, 0},
      {"idle, answers 0", O_WILL_CLEAN_UP, 0, 0, 0, 1, false, 0},
      {"idle exactly long enough", O_WILL_CLEAN_UP, 1, 400, 0, 1, true, 0},
      {"referenced lately", O_WILL_CLEAN_UP, 1, 401, 0, 0, true, 0},
      {"referenced in the future", O_WILL_CLEAN_UP, 1, 1001, 0, 0, true, 0},
      {"not taking part", 0, 1, 0, 0, 0, false, 0},
      {"explicit time has come", O_WILL_CLEAN_UP, 1, 999, 1000, 1, true, 0},
      {"explicit time not yet, though idle", O_WILL_CLEAN_UP, 1, 0, 1001, 0, true, 1001},
  };
  std::vector<object_t *> obs;
  for (const Case &c : cases) {
    object_t *ob = listed(counting, c.flags, c.answer);
    ob->time_of_ref = c.time_of_ref;
    ob->next_cleanup = c.next_cleanup;
    obs.push_back(ob);
  }
  look_for_objects_to_swap();
  for (size_t i = 0; i < obs.size(); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clean_ups(obs[i]), c.calls);
    EXPECT_EQ((obs[i]->flags & O_WILL_CLEAN_UP) != 0, c.keeps_asking);
    EXPECT_EQ(obs[i]->next_cleanup, c.next_cleanup_after);
  }
  EXPECT_EQ(sp, base_sp);
}

TEST_F(ResetScan, WithoutCleanUpTimeOnlyResetsAndClearsDueTimes) {
  CONFIG_INT(CFG_TIME_TO_CLEAN_UP) = 0;
  object_t *idle = listed(counting, O_WILL_CLEAN_UP);
  object_t *explicit_due = listed(counting, O_WILL_CLEAN_UP);
  explicit_due->next_cleanup = 500;
  object_t *resetting = listed(counting, O_WILL_RESET | O_WILL_CLEAN_UP);
  resetting->next_reset = 0;

  look_for_objects_to_swap();
  EXPECT_EQ(clean_ups(idle) + clean_ups(explicit_due) + clean_ups(resetting), 0);
  EXPECT_EQ(explicit_due->next_cleanup, 0);
  EXPECT_EQ(resets(resetting), 1);
}

TEST_F(ResetScan, CleanUpArgumentAndRepeatedCalls) {
  object_t *clone = listed(counting, O_WILL_CLEAN_UP | O_CLONE);
  object_t *blueprint = listed(counting, O_WILL_CLEAN_UP | O_RESET_STATE);
  ProgramBuilder plain("/plain.c");
  plain.function("reset").op(F_RETURN_ZERO);
  object_t *no_function = listed(plain.build(), O_WILL_CLEAN_UP);
  object_t *refuses = listed(counting, O_WILL_CLEAN_UP, 0);

  look_for_objects_to_swap();
  EXPECT_EQ(clean_up_arg(clone), 0);
  // Any other object gets its program's reference count: 3 objects run it.
  EXPECT_EQ(clean_up_arg(blueprint), counting->ref);
  EXPECT_EQ(counting->ref, 3u);
  EXPECT_FALSE(no_function->flags & O_WILL_CLEAN_UP);
  // The untouched state is what it was before the call, not what the call
  // made it.
  EXPECT_TRUE(blueprint->flags & O_RESET_STATE);
  EXPECT_FALSE(clone->flags & O_RESET_STATE);

  // Asked again at every scan while idle; the one that answered 0 never.
  g_current_gametick += 600;
  look_for_objects_to_swap();
  g_current_gametick += 599;
  look_for_objects_to_swap();
  EXPECT_EQ(clean_ups(clone), 2);
  EXPECT_EQ(clean_ups(blueprint), 2);
  EXPECT_EQ(clean_ups(refuses), 1);
}

TEST_F(ResetScan, Resets) {
  struct Case {
    const char *what;
    uint16_t flags;
    int64_t next_reset;
    int no_resets, lazy_resets;
    int resets;
  } cases[] = {
      {"due", O_WILL_RESET, 1000, 0, 0, 1},
      {"long overdue", O_WILL_RESET, 0, 0, 0, 1},
      {"not yet", O_WILL_RESET, 1001, 0, 0, 0},
      {"untouched since the last reset", O_WILL_RESET | O_RESET_STATE, 0, 0, 0, 0},
      {"not taking part", 0, 0, 0, 0, 0},
      {"no resets", O_WILL_RESET, 0, 1, 0, 0},
      {"lazy resets", O_WILL_RESET, 0, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CONFIG_INT(CFG_NO_RESETS) = c.no_resets;
    CONFIG_INT(CFG_LAZY_RESETS) = c.lazy_resets;
    object_t *ob = listed(counting, c.flags | O_WILL_CLEAN_UP);
    ob->next_reset = c.next_reset;
    obj_list = ob;
    ob->next_all = nullptr;
    look_for_objects_to_swap();
    EXPECT_EQ(resets(ob), c.resets);
    if (c.resets) {
      EXPECT_EQ(ob->next_reset, 1000 + 900);
      EXPECT_TRUE(ob->flags & O_RESET_STATE);
    }
    // Resets or not, the idle object is still asked to clean up.
    EXPECT_EQ(clean_ups(ob), 1);
  }
}

TEST_F(ResetScan, RunsEveryFiveMinutesOfTicks) {
  g_current_gametick = 0;
  object_t *ob = listed(counting, O_WILL_CLEAN_UP);
  CONFIG_INT(CFG_TIME_TO_CLEAN_UP) = 1;
  backend_register_tick_events();
  std::vector<uint64_t> scanned_at;
  for (int i = 0; i < 900; i++) {
    LPC_INT before = clean_ups(ob);
    uint64_t tick = g_current_gametick;
    call_tick_events();
    if (clean_ups(ob) != before) scanned_at.push_back(tick);
  }
  EXPECT_EQ(scanned_at, (std::vector<uint64_t>{300, 600}));
}

// The event library's own messages: errors (severity 3) whenever any debug
// category is on, every message with the library's own category on.
TEST(EventLibraryLog, ReachesTheDebugLogAsItsCategoriesSay) {
  struct Case {
    int level;
    int severity;
    bool dns;
    bool logged;
  } cases[] = {
      {0, 3, false, false},          {DBG_LPC, 3, false, true},
      {DBG_LPC, 1, false, false},    {DBG_event, 0, false, true},
      {DBG_event, 0, true, false},   {DBG_dns, 2, true, true},
      {DBG_file, 3, true, true},     {0, 3, true, false},
  };
  for (const Case &c : cases) {
    debug_level = c.level;
    ::testing::internal::CaptureStdout();
    (c.dns ? libevent_dns_log : libevent_log)(c.severity, "the message");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string want = std::string(c.dns ? "libevent dns:" : "libevent:") +
                       std::to_string(c.severity) + ":the message\n";
    EXPECT_EQ(out.size() >= want.size() && out.compare(out.size() - want.size(), want.size(), want) == 0,
              c.logged)
        << c.level << " " << c.severity << " " << c.dns << ": " << out;
  }
  debug_level = 0;
}

TEST(LoadAverage, TextGivesBothAveragesWithTwoDecimals) {
  update_load_av();
  update_compile_av(120);
  EXPECT_TRUE(std::regex_match(query_load_av(),
                               std::regex(R"(\d+\.\d\d cmds/s, \d+\.\d\d comp lines/s)")))
      << query_load_av();
}

}  // namespace
