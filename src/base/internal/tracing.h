// Trace recorder: optional recording of timed scopes and begin/end/metadata
// events, written by a writer thread as a JSON array in the Trace Event
// Format that trace viewers read.  Recording is off by default; while it is
// off every recording operation is one flag test and takes no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

// What an event is about; written as its "cat" text.
enum class EventCategory : int {
  METADATA = 0,            // "__metadata"
  DEFAULT = 1,             // "DEFAULT"
  IO_FILESYSTEM = 2,       // "IO: Filesystem"
  VM_COMPILE_FILE = 3,     // "VM: Compile File"
  VM_LOAD_OBJECT = 4,      // "VM: Load Object"
  APPLY_CACHE_LOOKUP = 5,  // "Apply cache lookup"
  LPC_CATCH = 6,           // "LPC Catch"
  LPC_FUNCTION = 7,        // "LPC Function"
  LPC_EFUN = 8,            // "LPC EFUN"
};

// One recorded event.  Owns its name and arguments; moved into the buffer.
struct Event {
  uint32_t process_id = 0;
  uint32_t thread_id = 0;  // recording thread's number (its kernel thread id)
  double timestamp = 0;    // microseconds since Tracer::basetime
  double duration = 0;     // microseconds; only "X" events have one
  EventCategory category = EventCategory::DEFAULT;
  const char *phase = "X";  // "B" begin, "E" end, "X" complete, "M" metadata
  std::string name;
  std::unique_ptr<nlohmann::json> args;  // null when the event has none

  Event();
  Event(Event &&) noexcept;
  Event &operator=(Event &&) noexcept;
  ~Event();
};

// Static members only: the recorder's state and operations.
class Tracer {
 public:
  static std::atomic<bool> is_enabled;  // read without a lock by every recording thread
  // Zero of all time stamps; changed only by the main thread.
  static std::chrono::steady_clock::time_point basetime;
  static std::string filename;  // file of the current recording; empty when none is pending

  static bool enabled() { return is_enabled.load(std::memory_order_relaxed); }
  // Whole microseconds since basetime.
  static double timestamp();

  // Begins a recording into file, writing a running one out first.
  static void start(std::string_view file);
  // Hands the buffered events to a writer thread and stops recording; does
  // nothing when no file name is set.
  static void collect();

  // "B" and "E" events; the interpreter brackets traced LPC calls with them.
  static void begin(std::string_view name, EventCategory category) {
    if (enabled()) [[unlikely]]
      record("B", name, category, nullptr);
  }
  // args is moved from only when recording is on.
  static void begin(std::string_view name, EventCategory category, nlohmann::json &&args) {
    if (enabled()) [[unlikely]]
      record("B", name, category, &args);
  }
  static void end(std::string_view name, EventCategory category) {
    if (enabled()) [[unlikely]]
      record("E", name, category, nullptr);
  }
  // Records the "thread_name" metadata event for the calling thread.
  static void setThreadName(std::string_view name);
  // Appends one event to the buffer; every recording operation ends here.
  static void log(Event &&event);

  // Waits for every writer thread started so far; also run at process exit.
  static void join_writers();

 private:
  // Builds an event (moving *args in when given) and logs it if recording
  // is still on.
  static void record(const char *phase, std::string_view name, EventCategory category,
                     nlohmann::json *args);
};

using TraceArgsFn = std::function<nlohmann::json()>;

// The recording part of a ScopedTracer; exists only when recording was on
// as the scope began.
class ScopedTracerInner {
 public:
  ScopedTracerInner(std::string_view name, EventCategory category, const TraceArgsFn &args,
                    double time_limit_usec = 100.0);
  ~ScopedTracerInner();
  ScopedTracerInner(const ScopedTracerInner &) = delete;
  ScopedTracerInner &operator=(const ScopedTracerInner &) = delete;

 private:
  double time_limit_usec;  // shorter scopes are dropped
  Event event;
};

// Records one "X" event covering its own lifetime.  The argument function is
// called only when recording is on, at the start of the scope.
class ScopedTracer {
 public:
  explicit ScopedTracer(std::string_view name, EventCategory category = EventCategory::DEFAULT) {
    if (Tracer::enabled()) [[unlikely]]
      _data.emplace(name, category, TraceArgsFn());
  }
  template <class ArgsFn>
  ScopedTracer(std::string_view name, EventCategory category, ArgsFn &&args) {
    if (Tracer::enabled()) [[unlikely]]
      _data.emplace(name, category, TraceArgsFn(std::forward<ArgsFn>(args)));
  }
  ScopedTracer(const ScopedTracer &) = delete;
  ScopedTracer &operator=(const ScopedTracer &) = delete;

 private:
  std::optional<ScopedTracerInner> _data;
};
