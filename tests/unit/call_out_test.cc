#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backend.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "packages/core/call_out.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/master.h"
#include "lpc_host.h"
#include "test_support.h"
#include "value_builders.h"
#include "vm_test_fixture.h"

namespace {

// Call-outs of one object at tick 0, released at the end without running.
class CallOuts : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    g_current_gametick = 0;
    ProgramBuilder b("/co.c");
    b.function("tick").op(F_RETURN_ZERO);
    ob = object(b.build(), "co");
  }
  void TearDown() override {
    clear_call_outs();
    ::testing::internal::CaptureStdout();
    clear_tick_events();
    ::testing::internal::GetCapturedStdout();
    set_call_out_handle_counter(1);
    VmTest::TearDown();
  }
  // "tick" in ob after delay_msecs; the handle.
  LPC_INT schedule(int64_t delay_msecs) {
    svalue_t fun{T_STRING, STRING_SHARED, {0}};
    fun.u.string = make_shared_string("tick");
    return new_call_out(ob, &fun, delay_msecs, 0, nullptr, false);
  }
  object_t *ob = nullptr;
};

TEST_F(CallOuts, HandlesSkipThoseStillPendingAfterTheCounterWraps) {
  set_call_out_handle_counter(1);
  LPC_INT first = schedule(5000);
  set_call_out_handle_counter(UINT32_MAX);
  LPC_INT last = schedule(6000);
  // The counter wraps to 1 and would make `first` again: it is skipped.
  LPC_INT wrapped = schedule(7000);

  EXPECT_EQ(first, 2);
  EXPECT_EQ(last, int64_t{1} << 32);
  EXPECT_EQ(wrapped, 3);
  EXPECT_EQ(num_pending_call_outs(), 3u);
  // Each handle still names its own call-out.
  EXPECT_EQ(remove_call_out_by_handle(ob, wrapped), 7);
  EXPECT_EQ(find_call_out_by_handle(ob, first), 5);
  EXPECT_EQ(find_call_out_by_handle(ob, last), 6);
  EXPECT_EQ(find_call_out_by_handle(ob, wrapped), -1);
}

TEST_F(CallOuts, ManyPendingStayFoundByHandleAndNameAsTheIndexesGrowAndShrink) {
  std::vector<LPC_INT> handles;
  for (int i = 0; i < 3000; i++) handles.push_back(schedule(1000 * (i % 50 + 1)));
  for (int i = 0; i < 3000; i += 2) EXPECT_EQ(remove_call_out_by_handle(ob, handles[i]), i % 50 + 1);
  for (int i = 1; i < 3000; i += 2) ASSERT_EQ(find_call_out_by_handle(ob, handles[i]), i % 50 + 1);
  EXPECT_EQ(num_pending_call_outs(), 1500u);
  // By name: the newest first.
  EXPECT_EQ(remove_call_out(ob, "tick"), 2999 % 50 + 1);
  EXPECT_EQ(remove_all_call_out(ob), 1499);
  EXPECT_EQ(num_pending_call_outs(), 0u);
  EXPECT_EQ(find_call_out(ob, "tick"), -1);
}

// Each owner keeps the head of its own list: removing every call-out at once
// (as the shutdown does) must leave no owner pointing at a released record.
TEST_F(CallOuts, ClearingEveryCallOutEmptiesEachOwnersList) {
  for (int i = 0; i < 3; i++) schedule(1000);
  EXPECT_EQ(call_out_owner_buckets(), 1u);
  EXPECT_FLOAT_EQ(call_out_owner_load_factor(), 3.0f);
  EXPECT_EQ(clear_call_outs(), 3);
  EXPECT_EQ(call_out_owner_buckets(), 0u);
  EXPECT_EQ(find_call_out(ob, "tick"), -1);
  EXPECT_EQ(remove_all_call_out(ob), 0);
  LPC_INT again = schedule(2000);
  EXPECT_EQ(find_call_out(ob, "tick"), 2);
  EXPECT_EQ(remove_call_out_by_handle(ob, again), 2);
  EXPECT_EQ(call_out_owner_buckets(), 0u);
}

// With call-out tracing on, a firing call-out reports its handle, its kind,
// its due time against the current one, the command giver it runs with and
// the function, after the "Executing" line.
TEST_F(CallOuts, FiringIsTracedLineByLine) {
  CONFIG_INT(CFG_THIS_PLAYER_IN_CALL_OUT) = 1;
  object_t *saved_giver = command_giver;
  command_giver = ob;
  LPC_INT handle = schedule(0);
  command_giver = saved_giver;
  debug_level |= DBG_call_out;
  ::testing::internal::CaptureStdout();
  call_tick_events();
  std::string out = ::testing::internal::GetCapturedStdout();
  debug_level &= ~DBG_call_out;
  CONFIG_INT(CFG_THIS_PLAYER_IN_CALL_OUT) = 0;

  std::vector<std::string> lines;
  std::regex traced(R"(call_out\.cc:\d+ (.*))");
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, traced)) lines.push_back(m[1]);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Executing callout: tick",
                       "  handle: " + std::to_string(handle),
                       "  is_walltime: 0",
                       "  target_time: 0 vs current: 0",
                       "  command_giver: /co",
                       "  func: tick",
                   }))
      << out;
  EXPECT_EQ(num_pending_call_outs(), 0u);
}

// Chains of zero-delay call-outs in one object: each step of chain c notes
// c and makes the next, until the limit refuses one; `burst` makes n
// call-outs that only note `tag`, as a player's command might, and says how
// many it made.  `notes` gives what was noted since it was last asked.
constexpr const char *kChains = R"(
mapping steps = ([]), ends = ([]);
int *noted = ({});
void note(int tag) { noted += ({ tag }); }
void step(int c) {
  steps[c]++;
  note(c);
  if (catch(call_out("step", 0, c))) ends[c] = steps[c];
}
int start(int c) { return !catch(call_out("step", 0, c)); }
int burst(int n, int tag) {
  int i;
  for (i = 0; i < n && !catch(call_out("note", 0, tag)); i++)
    ;
  return i;
}
int ended(int c) { return ends[c]; }
string notes() {
  string text = implode(map(noted, (: sprintf("%d", $1) :)), " ");
  noted = ({});
  return text;
}
)";

class ZeroDelayCount : public LpcTest {
 protected:
  static constexpr int kLevel = 5;
  void SetUp() override {
    LpcTest::SetUp();
    saved_level = CONFIG_INT(CFG_CALL_OUT_ZERO_NEST_LEVEL);
    CONFIG_INT(CFG_CALL_OUT_ZERO_NEST_LEVEL) = kLevel;
    // What earlier tests left joins this tick: the next starts afresh.
    call_tick_events();
    ob = load(kChains);
  }
  void TearDown() override {
    clear_call_outs();
    ::testing::internal::CaptureStdout();
    clear_tick_events();
    ::testing::internal::GetCapturedStdout();
    CONFIG_INT(CFG_CALL_OUT_ZERO_NEST_LEVEL) = saved_level;
    LpcTest::TearDown();
  }
  int saved_level = 0;
  object_t *ob = nullptr;
};

// A tick run batch by batch, as a long tick runs: between the batches the
// loop serves a command that starts a chain, work handed to the tick (as a
// name lookup's answer is) and commands that make zero-delay call-outs.  The
// tick ends when the builder's chain does, at the step it ends at alone;
// what the pauses served runs in the next tick, after the tick's own work,
// and counts with it as if served after the tick: the commands share one
// level, which the builder's chain took nothing of.
TEST_F(ZeroDelayCount, WhatAPauseServesRunsAfterTheTickAndCountsWithIt) {
  // Alone, the chain's start and its first kLevel - 1 steps are counted.
  EXPECT_EQ(run(ob, "start", {1}), "1");
  call_tick_events();
  EXPECT_EQ(run(ob, "ended", {1}), std::to_string(kLevel));
  run(ob, "notes");

  uint64_t tick = g_current_gametick;
  EXPECT_EQ(run(ob, "start", {2}), "1");
  std::vector<std::string> made;
  int pauses = 0;
  while (!call_tick_events_for(std::chrono::nanoseconds(0))) {
    // Each pause served more work for the tick: it would never end.
    ASSERT_LT(++pauses, 100);
    EXPECT_EQ(g_current_gametick, tick);
    if (pauses == 1) {
      EXPECT_EQ(run(ob, "start", {3}), "1");
    } else if (pauses == 2) {
      add_gametick_event(0, [&] { run(ob, "note", {90}); });
    } else {
      made.push_back(run(ob, "burst", {kLevel + 1, 100 + pauses}));
    }
  }
  // One pause between each two of the chain's steps.
  EXPECT_EQ(pauses, kLevel - 1);
  EXPECT_EQ(g_current_gametick, tick + 1);
  EXPECT_EQ(run(ob, "ended", {2}), std::to_string(kLevel));
  EXPECT_EQ(run(ob, "notes"), "\"2 2 2 2 2\"");
  // Chain 3's start took one of the level.
  EXPECT_EQ(made, (std::vector<std::string>{std::to_string(kLevel - 1), "0"}));

  call_tick_events();
  EXPECT_EQ(run(ob, "notes"), "\"3 90 103 103 103 103\"");
  EXPECT_EQ(run(ob, "ended", {3}), "1");
}

// call_out_info writes a function pointer's text after every row is taken;
// the text asks the master's object_name about each object the pointer
// binds, which pushes the object first.  That object's count at its top is
// refused there: the error frees the rows and the text written so far (the
// leak checker sees the text otherwise) and leaves every count as it was.
class CallOutInfo : public LpcTest {};

TEST_F(CallOutInfo, ACountRefusedWhileATextIsWrittenFreesTheText) {
  object_t *master = load(
      "string get_root_uid() { return \"Root\"; }\n"
      "string get_bb_uid() { return \"Backbone\"; }\n"
      "mixed object_name(object ob) { return \"named\"; }\n",
      "master.c");
  ASSERT_NE(master, nullptr);
  struct Guard {
    char *saved_name = config_str[CFG_MASTER_FILE];
    ~Guard() {
      clear_call_outs();
      clear_tick_events();
      clear_master();
      config_str[CFG_MASTER_FILE] = saved_name;
    }
  } guard;
  config_str[CFG_MASTER_FILE] = const_cast<char *>("master");
  ASSERT_EQ(catch_lpc_error([&] { set_master(master); }), "");
  object_t *bound = load("int x;", "bound.c");
  object_t *ob = load(
      "object bound;\n"
      "void fn(mixed x) {}\n"
      "mixed arm() { return call_out((: fn, bound :), 5) > 0; }\n"
      "mixed info() { return sprintf(\"%O\", call_out_info()); }\n",
      "lister.c");
  ASSERT_NE(bound, nullptr);
  ASSERT_NE(ob, nullptr);
  ob->variables[0] = object_value(bound);
  ASSERT_EQ(run(ob, "arm"), "1");
  const uint32_t bound_was = bound->ref, ob_was = ob->ref;
  bound->ref = 0xFFFFFFFFu;
  EXPECT_EQ(run(ob, "info"), "error: Too many references to object /bound.c.\n");
  EXPECT_EQ(bound->ref, 0xFFFFFFFFu);
  bound->ref = bound_was;
  EXPECT_EQ(ob->ref, ob_was);
  EXPECT_EQ(run(ob, "info"),
            "\"({ /* sizeof() == 1 */\n"
            "  ({ /* sizeof() == 3 */\n"
            "    /lister.c (\"named\"),\n"
            "    \"(: fn, /bound.c (\"named\") :)\",\n"
            "    5\n"
            "  })\n"
            "})\"");
}

}  // namespace
