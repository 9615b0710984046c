// Trace events of LPC calls: begin/end pairs named "function at /file:line"
// with the call's arguments and calling objects.
#include "vm/internal/call_trace.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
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
  // The setting is global, so it is cleared here for tests that run later, whether or not this one
  // turned it on.
  void TearDown() override {
    CONFIG_INT(CFG_TRACE_LPC_EXECUTION_CONTEXT) = 0;
    LpcTest::TearDown();
  }
  // Runs fun of ob while recording, expecting the result text `result`, and
  // returns the events of category `category`.
  std::vector<json> traced_calls(object_t *ob, const char *fun, const char *result = "7",
                                 const char *category = "LPC Function") {
    // The process id keeps test processes running side by side from sharing one trace file.
    std::string file = ::testing::TempDir() + "call_trace." + std::to_string(getpid()) + ".json";
    Tracer::start(file);
    EXPECT_EQ(run(ob, fun), result);
    testing::internal::CaptureStdout();
    Tracer::collect();
    // The file is read back just below, so the writers have to be finished first.
    Tracer::join_writers();
    testing::internal::GetCapturedStdout();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(file);
    std::vector<json> calls;
    for (const json &e : json::parse(text.str())) {
      if (e["cat"] == category) calls.push_back(e);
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
  // Stops the test on a count mismatch, since the loop below indexes expected by the position in
  // calls.
  ASSERT_EQ(calls.size(), std::size(expected)) << all;
  for (size_t i = 0; i < calls.size(); i++) {
    EXPECT_EQ(calls[i]["ph"], expected[i].ph) << i;
    EXPECT_EQ(calls[i]["name"], expected[i].name) << i;
  }
  // The host calls f with no object current, so both are null. For the add calls made inside f,
  // calc.c is the current object, while the previous one is still null.
  EXPECT_EQ(calls[0]["args"],
            json({{"args", json::array()}, {"previous_object", "null"}, {"current_object", "null"}}));
  EXPECT_EQ(calls[1]["args"],
            json({{"args", {1, 2}}, {"previous_object", "null"}, {"current_object", "calc.c"}}));
  // Index 3 is the second add, begun after the first one ended: x is 3 by then.
  EXPECT_EQ(calls[3]["args"]["args"], json({3, 4}));
}

TEST_F(CallTrace, WithoutExecutionContextBeginEventsCarryNoArguments) {
  object_t *ob = load(kProgram, "calc.c");
  std::vector<json> calls = traced_calls(ob, "f");
  // Three calls, f and add twice, each give a begin and an end.
  ASSERT_EQ(calls.size(), 6u);
  for (const json &e : calls) {
    if (e["ph"] == "B") {
      EXPECT_TRUE(!e.contains("args") || e["args"].empty()) << e;
    }
  }
}

TEST_F(CallTrace, EfunsCalledThroughPointersCarryTheirArguments) {
  // Scopes under 100 microseconds are dropped, so the sort has real work.
  // The execution context is not traced: only the pointer call names its
  // arguments, the bound one first.
  object_t *ob = load(
      "mixed f() {\n"
      "  int *a = allocate(15000);\n"
      "  for (int i = 0; i < 15000; i++) a[i] = 15000 - i;\n"
      "  return evaluate((: sort_array, a :), 1)[0..2];\n"
      "}\n",
      "ptr.c");
  std::vector<json> efuns =
      traced_calls(ob, "f", "({ /* sizeof() == 3 */\n  1,\n  2,\n  3\n})", "LPC EFUN");
  std::map<std::string, json> args;
  for (const json &e : efuns) args[e["name"]] = e.value("args", json::object());
  // The array is filled downwards from 15000, so these leading values are its contents before the
  // sort, while the result checked above starts 1, 2, 3. Three elements are written, then a marker
  // with the full length; the final 1 is the argument given to evaluate.
  EXPECT_EQ(args["sort_array"], json({{"args", {{15000, 14999, 14998, "...(len:15000)"}, 1}}}));
  EXPECT_TRUE(args["_evaluate"].empty()) << args["_evaluate"];
}

}  // namespace
