// Trace events of LPC calls: begin/end pairs named "function at /file:line"
// with the call's arguments and calling objects.
#include "vm/internal/call_trace.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/internal/tracing.h"
#include "lpc_host.h"

namespace {

using nlohmann::json;

const char *const kProgram = R"(int add(int a, int b) {
  return a + b;
}
int f() {
  int x = add(1, 2);
  return add(x, 4);
}
)";

class CallTrace : public LpcTest {
 protected:
  void TearDown() override {
    CONFIG_INT(CFG_TRACE_LPC_EXECUTION_CONTEXT) = 0;
    LpcTest::TearDown();
  }
  // Runs fun of ob while recording and returns the LPC Function events.
  std::vector<json> traced_calls(object_t *ob, const char *fun) {
    std::string file = ::testing::TempDir() + "call_trace." + std::to_string(getpid()) + ".json";
    Tracer::start(file);
    EXPECT_EQ(run(ob, fun), "7");
    testing::internal::CaptureStdout();
    Tracer::collect();
    Tracer::join_writers();
    testing::internal::GetCapturedStdout();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(file);
    std::vector<json> calls;
    for (const json &e : json::parse(text.str())) {
      if (e["cat"] == "LPC Function") calls.push_back(e);
    }
    return calls;
  }
};

TEST_F(CallTrace, CallsAreBeginEndPairsWithArgumentsAndCallers) {
  CONFIG_INT(CFG_TRACE_LPC_EXECUTION_CONTEXT) = 1;
  object_t *ob = load(kProgram, "calc.c");
  std::vector<json> calls = traced_calls(ob, "f");
  struct {
    const char *ph;
    const char *name;
  } expected[] = {{"B", "f at /calc.c:5"},   {"B", "add at /calc.c:2"},
                  {"E", "add at /calc.c:2"}, {"B", "add at /calc.c:2"},
                  {"E", "add at /calc.c:2"}, {"E", "f at /calc.c:5"}};
  std::string all;
  for (const json &e : calls) all += e.dump() + "\n";
  ASSERT_EQ(calls.size(), std::size(expected)) << all;
  for (size_t i = 0; i < calls.size(); i++) {
    EXPECT_EQ(calls[i]["ph"], expected[i].ph) << i;
    EXPECT_EQ(calls[i]["name"], expected[i].name) << i;
  }
  EXPECT_EQ(calls[0]["args"],
            json({{"args", json::array()}, {"previous_object", "null"}, {"current_object", "null"}}));
  EXPECT_EQ(calls[1]["args"],
            json({{"args", {1, 2}}, {"previous_object", "null"}, {"current_object", "calc.c"}}));
  EXPECT_EQ(calls[3]["args"]["args"], json({3, 4}));
}

TEST_F(CallTrace, WithoutExecutionContextBeginEventsCarryNoArguments) {
  object_t *ob = load(kProgram, "calc.c");
  std::vector<json> calls = traced_calls(ob, "f");
  ASSERT_EQ(calls.size(), 6u);
  for (const json &e : calls) {
    if (e["ph"] == "B") {
      EXPECT_TRUE(!e.contains("args") || e["args"].empty()) << e;
    }
  }
}

}  // namespace
