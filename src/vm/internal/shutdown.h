// The orderly end of the process: the shutdown efun and the end of the main
// loop both come here.
#pragma once

#include <atomic>

// Set by the handler of SIGTERM and SIGINT, on any thread, when a stop is
// asked; it stays set until the process ends.  From then on the main loop
// begins no further piece of work that has come due (a call-out, a heart
// beat, a finished request's callback, an input line, a logon, a socket's
// callback): the piece running ends at its limit, and the loop's next turn
// carries out the stop, however much work was due.
extern std::atomic<bool> g_stop_asked;
// One load, cheap enough to test before every piece of work.
inline bool stop_asked() { return g_stop_asked.load(std::memory_order_relaxed); }

// Tells the livings, saves the usage statistics, closes what the runtime
// holds open, flushes users' output, empties the stacks, the call-outs and
// the tick queue, writes a pending trace and exits with exit_code.
[[noreturn]] void shutdownYarnd(int exit_code);

// Releases what the runtime holds, running no LPC: open databases, the
// foreign-function tables, LPC sockets, pending call-outs, tick events and
// heart beats.  The asynchronous workers must have ended.  With log_counts
// the numbers of call-outs and tick events dropped go to the debug log (the
// shell writes nothing after its snippets' output).
void release_runtime_holdings(bool log_counts);
