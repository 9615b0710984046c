// The orderly end of the process: the shutdown efun and the end of the main
// loop both come here.
#pragma once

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
