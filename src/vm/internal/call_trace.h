// Call traces: the chain of active calls as text lines on the debug log
// (error reports, fatal errors) or as an LPC array for the master's error
// handler, and the names and contexts of LPC calls in trace events.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

struct array_t;
struct control_stack_t;
struct function_t;
struct program_t;
struct svalue_t;

// The function a FRAME_FUNCTION frame runs: the frame holds its row in prog,
// the program it ran in (not a runtime index of the object's program).  Null
// when the row is not one of prog's own.
const function_t *frame_function(const control_stack_t *p, const program_t *prog);

// Writes the call trace to the debug log, with how != 0 also the ring of
// recent instructions.  Returns the name of the object that was current
// when the lowest "heart_beat" frame was entered, or null.  Writes nothing
// (and returns null) without a program, without frames or while a dump is
// already being written.
const char *dump_trace(int how);
// Writes one frame's line (at most 255 characters) to the debug log.
void dump_trace_line(const char *fname, const char *pname, const char *obname, const char *where);
// The call trace as an array of mappings, first frame first, holding one
// reference for the caller.  A count refused while it is built raises and
// leaves nothing behind.
array_t *get_svalue_trace();

// "name at /file:line" of the function whose code starts at code, called in
// frame; cached per code address.
std::shared_ptr<const std::string> get_trace_id(control_stack_t *frame, char *code);
// The call's trace context: its arguments (args ending at top) and the
// calling objects, when "trace lpc execution context" is on; else {}.
nlohmann::json get_trace_context(control_stack_t *frame, svalue_t *top);
// The JSON summaries of the count values ending at top, lowest first.
nlohmann::json get_trace_args(svalue_t *top, int count);

// Trace events of calls; used only while the recorder is on.
// Names the new frame (csp), whose code starts at code, and records its
// begin event.
void trace_call_begin(char *code);
// Runs efun n, whose st_num_arg arguments end at sp, under an "LPC EFUN"
// scope.  The scope carries the arguments when with_args is set (calls
// through efun pointers) or the execution context is traced.
void call_efun_traced(int n, bool with_args = false);
