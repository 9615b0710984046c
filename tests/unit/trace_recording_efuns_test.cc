// trace_start, trace_end and trace_start's duration timer as LPC code uses
// them: what they write when the recording filled its buffer and stopped
// itself.
#include <event2/event.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "backend_libevent.h"
#include "base/internal/tracing.h"
#include "lpc_host.h"

namespace {

class TraceRecordingEfuns : public LpcTest {
 protected:
  void SetUp() override {
    LpcTest::SetUp();
    dir = ::testing::TempDir() + "trace_efuns." + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    // Without a master every path is allowed; the file lands in dir.
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    base = event_base_new();
    g_event_base = base;
  }
  void TearDown() override {
    Tracer::collect();
    Tracer::join_writers();
    g_event_base = nullptr;
    event_base_free(base);
    std::filesystem::current_path(old_cwd);
    std::filesystem::remove_all(dir);
    LpcTest::TearDown();
  }
  std::string dir;
  std::filesystem::path old_cwd;
  event_base *base = nullptr;
};

// The recording stops itself at 1,000,001 events; trace_end still writes
// every one of them, and the duration timer, coming later, finds nothing
// left to do.
TEST_F(TraceRecordingEfuns, TraceEndWritesARecordingThatFilledItsBuffer) {
  object_t *ob = load(
      "void start() { trace_start(\"full.json\", 0); }\n"
      "void stop() { trace_end(); }\n");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "start"), "0");
  while (Tracer::enabled()) Tracer::end("e", EventCategory::DEFAULT);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run(ob, "stop"), "0");
  Tracer::join_writers();
  std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("dumping 1000001 events to full.json"), std::string::npos) << said;
  EXPECT_NE(said.find("Dump trace successfully to file full.json"), std::string::npos) << said;
  EXPECT_TRUE(Tracer::filename.empty());
  // Every event is a line of its own, of some 80 bytes.
  auto size = std::filesystem::file_size("full.json");
  EXPECT_GT(size, 1000001u * 60);

  ::testing::internal::CaptureStdout();
  event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
  Tracer::join_writers();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(std::filesystem::file_size("full.json"), size);
}

}  // namespace
