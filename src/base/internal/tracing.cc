// Trace recorder: the event buffer, recording operations and writer threads.
#include "base/internal/tracing.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/internal/log.h"
#include "base/internal/regular_file.h"

using json = nlohmann::json;
using std::chrono::steady_clock;

std::atomic<bool> Tracer::is_enabled{false};
steady_clock::time_point Tracer::basetime;
std::string Tracer::filename;

Event::Event() = default;
Event::Event(Event &&) noexcept = default;
Event &Event::operator=(Event &&) noexcept = default;
Event::~Event() = default;

namespace {

// A recording switches itself off once its buffer holds this many events.
constexpr size_t kMaxEvents = 1000000;

uint32_t process_number() {
  static const uint32_t pid = static_cast<uint32_t>(getpid());
  return pid;
}

uint32_t thread_number() {
  thread_local const uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  return tid;
}

using EventBuffer = std::vector<Event>;

// Owns the buffer of the current recording and the writer threads.
struct TraceWriter {
  std::mutex mutex;                     // guards both fields; never held while a file is written
  std::unique_ptr<EventBuffer> buffer;  // absent until the first event of a recording
  std::vector<std::thread> writers;     // joined only at exit (or by join_writers)

  ~TraceWriter() {
    std::vector<std::thread> running;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (buffer && !buffer->empty())
        debug_message("Uncollected profiling events: %ld.\n", static_cast<long>(buffer->size()));
      running.swap(writers);
    }
    for (auto &t : running) t.join();
  }
};

TraceWriter &trace_writer() {
  static TraceWriter writer;
  return writer;
}

const char *category_text(EventCategory category) {
  switch (category) {
    case EventCategory::METADATA: return "__metadata";
    case EventCategory::DEFAULT: return "DEFAULT";
    case EventCategory::IO_FILESYSTEM: return "IO: Filesystem";
    case EventCategory::VM_COMPILE_FILE: return "VM: Compile File";
    case EventCategory::VM_LOAD_OBJECT: return "VM: Load Object";
    case EventCategory::APPLY_CACHE_LOOKUP: return "Apply cache lookup";
    case EventCategory::LPC_CATCH: return "LPC Catch";
    case EventCategory::LPC_FUNCTION: return "LPC Function";
    case EventCategory::LPC_EFUN: return "LPC EFUN";
  }
  return "Unknown";
}

// A double as "%g" writes it in the C locale, whatever the process locale.
void append_number(std::string &out, double value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  out.append(buf, res.ptr);
}

// Invalid UTF-8 in a name or argument becomes U+FFFD rather than an error.
void append_json(std::string &out, const json &value) {
  out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A JSON string; plain printable ASCII, the usual case, is copied as it is.
void append_string(std::string &out, const std::string &text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      append_json(out, json(text));
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

void append_event(std::string &out, const Event &e) {
  out += "{\"pid\":";
  out += std::to_string(e.process_id);
  out += ",\"tid\":";
  out += std::to_string(e.thread_id);
  out += ",\"ts\":";
  append_number(out, e.timestamp);
  out += ",\"dur\":";
  append_number(out, e.duration);
  out += ",\"ph\":\"";
  out += e.phase;
  out += "\",\"cat\":\"";
  out += category_text(e.category);
  out += "\",\"name\":";
  append_string(out, e.name);
  if (e.phase[0] == 'X' && e.phase[1] == '\0') {
    out += ",\"dur\":";
    append_number(out, e.duration);
  }
  if (e.args && !e.args->empty()) {
    out += ",\"args\":";
    append_json(out, *e.args);
  }
  out += '}';
}

// Body of a writer thread: writes its batch as one JSON array, one event per
// line, and owns the batch until it ends.
void flush_events(std::unique_ptr<EventBuffer> events, std::string file) {
  auto started = steady_clock::now();
  FILE *f = fopen_regular_file(file.c_str(), "wb");
  if (!f) {
    debug_message("Error opening file %s: .\n", logged_text(file).c_str());
    return;
  }
  bool ok = true;
  try {
    std::string chunk = "[";
    for (size_t i = 0; i < events->size(); i++) {
      chunk += i == 0 ? "\n" : ",\n";
      append_event(chunk, (*events)[i]);
      if (chunk.size() >= 1 << 16) {
        std::fwrite(chunk.data(), 1, chunk.size(), f);
        chunk.clear();
      }
    }
    chunk += "\n]";
    std::fwrite(chunk.data(), 1, chunk.size(), f);
  } catch (const std::exception &e) {
    ok = false;
    debug_message("Error writing trace file %s: %s.\n", logged_text(file).c_str(), e.what());
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    debug_message("Error writing trace file %s.\n", logged_text(file).c_str());
  }
  if (ok) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - started);
    debug_message("[thread %lud]: Dump trace successfully to file %s, cost %lld ms.\n",
                  static_cast<unsigned long>(thread_number()), logged_text(file).c_str(),
                  static_cast<long long>(ms.count()));
  }
}

}  // namespace

double Tracer::timestamp() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - basetime);
  return static_cast<double>(us.count());
}

void Tracer::start(std::string_view file) {
  // A recording that still has a file, running or stopped by a full buffer,
  // is written to its own file before the new one starts.
  collect();
  basetime = steady_clock::now();
  filename.assign(file);
  is_enabled = true;
}

void Tracer::collect() {
  if (filename.empty()) return;
  TraceWriter &w = trace_writer();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.buffer && !w.buffer->empty()) {
      debug_message("Trace duration: %lf us, dumping %ld events to %s in separate thread.\n",
                    timestamp(), static_cast<long>(w.buffer->size()), logged_text(filename).c_str());
      w.writers.emplace_back(flush_events, std::move(w.buffer), filename);
    }
  }
  filename.clear();
  is_enabled = false;
}

void Tracer::record(const char *phase, std::string_view name, EventCategory category,
                    json *args) {
  Event e;
  e.process_id = process_number();
  e.thread_id = thread_number();
  e.timestamp = timestamp();
  e.category = category;
  e.phase = phase;
  e.name.assign(name);
  if (args) e.args = std::make_unique<json>(std::move(*args));
  if (enabled()) log(std::move(e));
}

void Tracer::setThreadName(std::string_view name) {
  if (!enabled()) return;
  json args{{"name", std::string(name)}};
  record("M", "thread_name", EventCategory::DEFAULT, &args);
}

void Tracer::log(Event &&event) {
  TraceWriter &w = trace_writer();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!w.buffer) {
    w.buffer = std::make_unique<EventBuffer>();
    // One more than the limit: the event that switches recording off is
    // kept too, and appending never moves the events already buffered.
    w.buffer->reserve(kMaxEvents + 1);
  } else if (w.buffer->size() >= kMaxEvents) {
    is_enabled = false;
  }
  w.buffer->push_back(std::move(event));
}

void Tracer::join_writers() {
  TraceWriter &w = trace_writer();
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    running.swap(w.writers);
  }
  for (auto &t : running) t.join();
}

ScopedTracerInner::ScopedTracerInner(std::string_view name, EventCategory category,
                                     const TraceArgsFn &args, double time_limit_usec)
    : time_limit_usec(time_limit_usec) {
  // Arguments describe the start of the scope.
  if (args) event.args = std::make_unique<json>(args());
  event.process_id = process_number();
  event.thread_id = thread_number();
  event.category = category;
  event.phase = "X";
  event.name.assign(name);
  event.timestamp = Tracer::timestamp();
}

ScopedTracerInner::~ScopedTracerInner() {
  event.duration = Tracer::timestamp() - event.timestamp;
  if (event.duration >= time_limit_usec && Tracer::enabled()) Tracer::log(std::move(event));
}
