// Heart beats: switching them on and off costs the same however many entries
// the queues hold, and a cycle stays right while heart_beat functions switch
// heart beats off around it; heart_beats() lists them within the array limit.
#include "packages/core/heart_beat.h"

#include <string>
#include <vector>

#include "backend.h"
#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "lpc_host.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

namespace {

const char *const kBeater = R"(
int beats, keep;
void start(int interval, int keep_on) { keep = keep_on; set_heart_beat(interval); }
void heart_beat() {
  beats++;
  if (!keep) set_heart_beat(0);
}
int query_beats() { return beats; }
// n times off and on again within one execution.
int toggle(int n) {
  for (int i = 0; i < n; i++) {
    set_heart_beat(0);
    set_heart_beat(1);
  }
  return query_heart_beat(this_object());
}
)";

class HeartBeat : public LpcTest {
 protected:
  void TearDown() override {
    // The test objects are released without destruct_object, which would
    // switch their heart beats off.
    clear_heart_beats();
    clear_tick_events();
    max_eval_cost = saved_limit;
    outoftime = 0;
    max_eval_error = 0;
    LpcTest::TearDown();
  }
  // The entry count the status efuns report.
  static int entries() {
    outbuffer_t out = {};
    return heart_beat_status(&out, 0) / static_cast<int>(sizeof(heart_beat_t));
  }
  uint64_t saved_limit = max_eval_cost;
};

// Every switch used to walk both queues, and the switched-off entries stayed
// in them until the next cycle: a turn of many switches was quadratic.  The
// entries the queues hold are what a switch walks, so they tell the work;
// the evaluation limit only guards against a hang.
TEST_F(HeartBeat, ManySwitchesInOneTurnLeaveNoSwitchedOffEntries) {
  object_t *ob = load(kBeater, "beater.c");
  max_eval_cost = 60000000;
  testing::internal::CaptureStdout();
  push_number(60000);
  svalue_t *ret = safe_apply("toggle", ob, 1, ORIGIN_DRIVER);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_NE(ret, nullptr) << log;
  EXPECT_EQ(ret->u.number, 1);
  // The entries switched off went with the live one's help, not at the next cycle.
  EXPECT_LT(entries(), 4096);
  EXPECT_EQ(heart_beat_objects(), std::vector<object_t *>{ob});
}

// 3,000 objects beat in one cycle and all but the first switch themselves off
// as they beat: the entries switched off are dropped in the middle of the
// cycle, the one running among them.  Each beats once; the first goes on.
TEST_F(HeartBeat, ACycleGoesOnWhileItsObjectsSwitchThemselvesOff) {
  program_t *prog = compile(kBeater, "beater.c");
  ASSERT_NE(prog, nullptr) << errors;
  std::vector<object_t *> obs;
  for (int i = 0; i < 3000; i++) {
    obs.push_back(object(prog, "beater"));
    ASSERT_EQ(run(obs.back(), "start", {1, i == 0}), "0");
  }
  EXPECT_EQ(entries(), 3000);
  call_heart_beat();
  call_heart_beat();
  std::string beats;
  for (object_t *ob : {obs[0], obs[1], obs[1500], obs[2999]}) beats += run(ob, "query_beats") + " ";
  EXPECT_EQ(beats, "2 1 1 1 ");
  EXPECT_EQ(heart_beat_objects(), std::vector<object_t *>{obs[0]});
  EXPECT_EQ(query_heart_beat(obs[0]), 1);
  EXPECT_EQ(query_heart_beat(obs[1]), 0);
  EXPECT_EQ(entries(), 1);
}

// heart_beats() lists the beating objects in queue order; when they are more
// than an array may hold it gives the first that many instead of raising.
TEST_F(HeartBeat, HeartBeatsIsCutAtTheMaximumArraySize) {
  program_t *prog = compile(kBeater, "beater.c");
  ASSERT_NE(prog, nullptr) << errors;
  for (int i = 0; i < 5; i++) {
    object_t *ob = object(prog, ("beater#" + std::to_string(i)).c_str());
    ASSERT_EQ(run(ob, "start", {1, 1}), "0");
  }
  std::vector<object_t *> queue = heart_beat_objects();
  ASSERT_EQ(queue.size(), 5u);
  object_t *lister = load("string f() { return implode(map(heart_beats(), (: file_name :)), \" \"); }\n", "lister.c");
  for (int max : {15000, 5, 3, 1}) {
    CONFIG_INT(CFG_MAX_ARRAY_SIZE) = max;
    std::string want;
    for (size_t i = 0; i < queue.size() && i < static_cast<size_t>(max); i++)
      want += std::string(want.empty() ? "" : " ") + "/" + queue[i]->obname;
    EXPECT_EQ(run(lister, "f"), "\"" + want + "\"") << "maximum array size " << max;
  }
}

}  // namespace
