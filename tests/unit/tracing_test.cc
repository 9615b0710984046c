/*
 * Checks the trace recorder, from its on and off states to the exact bytes of the files it writes.
 * A recording is started with a file path, events gather in a buffer, and ending it hands them to
 * a writer thread, so a file is complete only after join_writers(). The fixture's collect() takes
 * these steps in order and keeps what was printed meanwhile. The recorder's state is static and
 * outlives each test, so teardown ends any recording still running.
 */
#include "base/internal/tracing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The closing "]" has no line end after it but still counts as a line, so a file with n events
// gives n + 2 lines.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and test name keep tests that run at the same time in separate processes
    // out of each other's directories.
    dir = ::testing::TempDir() + "tracing_test." + std::to_string(getpid()) + "." +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // Both calls come before the removal, since a writer still at work could otherwise be using
    // the directory while it is deleted.
    Tracer::collect();
    Tracer::join_writers();
    std::filesystem::remove_all(dir);
  }
  std::string path(const char *name) { return dir + "/" + name; }
  // Ends the recording, waits for its writer and returns the file's text,
  // with what the recorder logged meanwhile in `logged`.
  std::string collect(const std::string &file) {
    ::testing::internal::CaptureStdout();
    Tracer::collect();
    // The writer reports from its own thread, so the capture may end only after this join, or its
    // line could be missed.
    Tracer::join_writers();
    logged = ::testing::internal::GetCapturedStdout();
    return read_file(file);
  }
  std::string dir, logged;
};

TEST_F(TraceFile, NothingIsRecordedWhileOff) {
  ASSERT_FALSE(Tracer::enabled());
  bool args_called = false;
  {
    // The callback sets a flag, which proves that a scope does not even build its arguments while
    // recording is off.
    ScopedTracer scope("scope", EventCategory::DEFAULT, [&] {
      args_called = true;
      return json::object();
    });
    Tracer::begin("b", EventCategory::LPC_FUNCTION);
    Tracer::end("b", EventCategory::LPC_FUNCTION);
    Tracer::setThreadName("Zorvane Main");
  }
  EXPECT_FALSE(args_called);

  // Nothing was buffered: the collect writes no file and says nothing, but
  // still ends the recording.
  std::string file = path("empty.json");
  Tracer::start(file);
  EXPECT_TRUE(Tracer::enabled());
  collect(file);
  EXPECT_EQ(logged, "");
  EXPECT_FALSE(Tracer::enabled());
  EXPECT_TRUE(Tracer::filename.empty());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(TraceFile, SingleEventFileLayout) {
  std::string file = path("one.json");
  Tracer::start(file);
  Tracer::setThreadName("Zorvane Main");
  std::string text = collect(file);

  // The thread number and time stamp vary; the rest is fixed to the byte.
  json event = json::parse(text).at(0);
  // The two varying values are read from the parsed file and put back here, so the comparison
  // still covers member order, spacing and the absence of a comma after the last event.
  std::string expected =
      "[\n{\"pid\":" + std::to_string(getpid()) + ",\"tid\":" + event["tid"].dump() +
      ",\"ts\":" + event["ts"].dump() +
      ",\"dur\":0,\"ph\":\"M\",\"cat\":\"DEFAULT\",\"name\":\"thread_name\","
      "\"args\":{\"name\":\"Zorvane Main\"}}\n]";
  EXPECT_EQ(text, expected);

  std::vector<std::string> said = lines_of(logged);
  ASSERT_EQ(said.size(), 2u) << logged;
  EXPECT_EQ(said[0].rfind("Trace duration: ", 0), 0u) << said[0];
  EXPECT_NE(said[0].find(" us, dumping 1 events to " + file + " in separate thread."),
            std::string::npos)
      << said[0];
  EXPECT_EQ(said[1].rfind("[thread ", 0), 0u) << said[1];
  EXPECT_NE(said[1].find("d]: Dump trace successfully to file " + file + ", cost "),
            std::string::npos)
      << said[1];
}

TEST_F(TraceFile, EventsParseAsJsonWithTheirMembers) {
  std::string file = path("trace.json");
  Tracer::start(file);
  Tracer::setThreadName("Zorvane Main");
  Tracer::begin("create", EventCategory::LPC_FUNCTION, json{{"args", json::array({1, "x"})}});
  Tracer::begin("no args", EventCategory::LPC_CATCH, json::object());
  Tracer::begin("empty array", EventCategory::LPC_CATCH, json::array());
  Tracer::end("create", EventCategory::LPC_FUNCTION);
  {
    ScopedTracer scope("load", EventCategory::VM_LOAD_OBJECT,
                       [] { return json{{"file", "/room.c"}}; });
    // Gives the "load" scope a duration of at least 2000 microseconds, well above the 100 checked
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Thresholds of scopes: exactly at the limit is kept, below it dropped.
  { ScopedTracerInner kept("kept", EventCategory::DEFAULT, nullptr, 0.0); }
  { ScopedTracerInner dropped("dropped", EventCategory::DEFAULT, nullptr, 1e12); }
  // Another thread records under its own number.
  std::thread([] { Tracer::setThreadName("Package Async thread"); }).join();

  std::string text = collect(file);
  json events = json::parse(text);
  ASSERT_TRUE(events.is_array());
  // Nine events were attempted and eight remain, as the scope with the limit 1e12 is dropped. The
  // other thread was joined before the collect, so its event is sure to be there, in last place.
  ASSERT_EQ(events.size(), 8u) << text;

  struct Expect {
    const char *ph, *cat, *name;
    const char *args;  // compact JSON, or null when there is no "args" member
  } expect[] = {
      {"M", "DEFAULT", "thread_name", R"({"name":"Zorvane Main"})"},
      {"B", "LPC Function", "create", R"({"args":[1,"x"]})"},
      {"B", "LPC Catch", "no args", nullptr},
      {"B", "LPC Catch", "empty array", nullptr},
      {"E", "LPC Function", "create", nullptr},
      {"X", "VM: Load Object", "load", R"({"file":"/room.c"})"},
      {"X", "DEFAULT", "kept", nullptr},
      {"M", "DEFAULT", "thread_name", R"({"name":"Package Async thread"})"},
  };
  for (size_t i = 0; i < events.size(); i++) {
    const json &e = events[i];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["ph"], expect[i].ph);
    EXPECT_EQ(e["cat"], expect[i].cat);
    EXPECT_EQ(e["name"], expect[i].name);
    EXPECT_EQ(e["pid"], getpid());
    // Empty objects and empty arrays count as no arguments, so the member must be absent rather
    // than empty.
    if (expect[i].args)
      EXPECT_EQ(e["args"].dump(), expect[i].args);
    else
      EXPECT_FALSE(e.contains("args"));
  }
  // Events 0 and 6 come from the test's own thread, event 7 from the second one.
  EXPECT_EQ(events[0]["tid"], events[6]["tid"]);
  EXPECT_NE(events[0]["tid"], events[7]["tid"]);
  EXPECT_GE(events[5]["dur"].get<double>(), 100.0);
  EXPECT_EQ(events[1]["dur"], 0);

  // Complete events carry their duration twice, with the same text.
  std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 10u);
  const std::string &load = lines[6];
  // A parsed object holds only one member of a given name, so the doubled duration has to be
  // looked for in the raw text.
  size_t first = load.find("\"dur\":"), second = load.find("\"name\":\"load\",\"dur\":");
  ASSERT_NE(second, std::string::npos) << load;
  // Skips the 6 characters of the quoted key and its colon and takes everything up to the next
  // comma.
  std::string dur = load.substr(first + 6, load.find(',', first) - first - 6);
  // The searched text from the name to the second colon is 20 characters long, so the second
  // number starts there. The added comma makes sure that it also ends where the first one does.
  EXPECT_EQ(load.substr(second + 20, dur.size() + 1), dur + ",") << load;
  // A begin event has its duration only once, directly before the phase; the next check finds no
  // second one.
  EXPECT_EQ(lines[2].find("\"dur\":0,\"ph\":\"B\""), lines[2].find("\"dur\"")) << lines[2];
  EXPECT_EQ(lines[2].find("\"dur\"", lines[2].find("\"dur\"") + 1), std::string::npos);
}

TEST_F(TraceFile, NumbersCategoriesAndBadUtf8) {
  std::string file = path("odd.json");
  Tracer::start(file);
  // Builds the events by hand and logs them directly, so time, duration and category are fixed
  // values and the process and thread numbers stay 0. Whole lines can then be compared.
  auto add = [](double ts, double dur, int category, const char *phase, std::string name,
                json args) {
    Event e;
    e.timestamp = ts;
    e.duration = dur;
    e.category = static_cast<EventCategory>(category);
    e.phase = phase;
    e.name = std::move(name);
    e.args = std::make_unique<json>(std::move(args));
    Tracer::log(std::move(e));
  };
  // Numbers are written with six significant digits, so 1234567 becomes 1.23457e+06 while 999999
  // below still fits. Category 42 has no name and is written as "Unknown". The stray byte ff and
  // the cut-off sequence c3 each become the UTF-8 replacement character, ef bf bd.
  add(1234567, 0.5, 42, "B", "bad\xff name", json{{"s", "x\xc3"}});
  add(999999, 1e-5, 2, "X", "ok", json{{"n", 3}});
  // Valid UTF-8 passes unchanged, and a null argument value leaves out the "args" member.
  add(12.25, 0, 0, "M", "caf\xc3\xa9", json());

  std::string text = collect(file);
  std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[1],
            "{\"pid\":0,\"tid\":0,\"ts\":1.23457e+06,\"dur\":0.5,\"ph\":\"B\",\"cat\":\"Unknown\","
            "\"name\":\"bad\xef\xbf\xbd name\",\"args\":{\"s\":\"x\xef\xbf\xbd\"}},");
  EXPECT_EQ(lines[2],
            "{\"pid\":0,\"tid\":0,\"ts\":999999,\"dur\":1e-05,\"ph\":\"X\",\"cat\":\"IO: "
            "Filesystem\",\"name\":\"ok\",\"dur\":1e-05,\"args\":{\"n\":3}},");
  EXPECT_EQ(lines[3],
            "{\"pid\":0,\"tid\":0,\"ts\":12.25,\"dur\":0,\"ph\":\"M\",\"cat\":\"__metadata\","
            "\"name\":\"caf\xc3\xa9\"}");
  EXPECT_NO_THROW(json::parse(text));
}

TEST_F(TraceFile, StartingAgainWritesTheRunningTraceFirst) {
  std::string first = path("first.json"), second = path("second.json");
  // Taken before the first start, so the time measured from here is never shorter than the first
  // recording's own clock.
  auto began = std::chrono::steady_clock::now();
  Tracer::start(first);
  Tracer::begin("old", EventCategory::DEFAULT);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::testing::internal::CaptureStdout();
  Tracer::start(second);
  Tracer::begin("new", EventCategory::DEFAULT);
  // Read after the "new" event was logged, so it bounds the event's time on the old clock. If 5200
  // microseconds have passed, a restarted clock gives at most 200, while one that kept running
  // would give nearly 5200 and fail the check below.
  double since_first_start = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - began)
                                 .count();
  Tracer::join_writers();
  ::testing::internal::GetCapturedStdout();
  // Writing out the first trace must not clear or replace the name of the one now running.
  EXPECT_EQ(Tracer::filename, second);

  json events = json::parse(collect(second));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "new");
  // A fresh zero of time: the new recording began at least 5 ms after the first.
  EXPECT_LE(events[0]["ts"].get<double>(), since_first_start - 5000);
  json old = json::parse(read_file(first));
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0]["name"], "old");
}

TEST_F(TraceFile, UnwritableFileLosesOnlyItsEvents) {
  std::string bad = path("missing/dir/trace.json");
  Tracer::start(bad);
  Tracer::begin("lost", EventCategory::DEFAULT);
  collect(bad);
  // The parent directories do not exist, so the open fails in the writer. The failure is only
  // printed, and the next recording has to work as usual.
  EXPECT_NE(logged.find("Error opening file " + bad + ": .\n"), std::string::npos) << logged;
  EXPECT_FALSE(std::filesystem::exists(bad));

  std::string good = path("good.json");
  Tracer::start(good);
  Tracer::begin("kept", EventCategory::DEFAULT);
  EXPECT_EQ(json::parse(collect(good)).size(), 1u);
}

TEST_F(TraceFile, RecordingStopsItselfWhenTheBufferIsFull) {
  std::string file = path("full.json");
  Tracer::start(file);
  // A million events do not stop the recording. The next one is still stored and then switches it
  // off, which makes 1,000,001, and the one after that is ignored.
  for (int i = 0; i < 1000000; i++) Tracer::end("e", EventCategory::DEFAULT);
  EXPECT_TRUE(Tracer::enabled());
  Tracer::end("e", EventCategory::DEFAULT);
  EXPECT_FALSE(Tracer::enabled());
  Tracer::end("not recorded", EventCategory::DEFAULT);

  // A new recording writes the full one out first instead of appending to it.
  std::string next = path("next.json");
  ::testing::internal::CaptureStdout();
  Tracer::start(next);
  Tracer::join_writers();
  std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("dumping 1000001 events to " + file), std::string::npos) << said;
  std::string text = read_file(file);
  // One line end follows "[" and one follows each of the 1,000,001 events; the final "]" has none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000002);
  EXPECT_EQ(text.substr(text.size() - 2), "\n]");
}

}  // namespace
