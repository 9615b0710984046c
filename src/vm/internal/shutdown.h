// The orderly end of the process: the shutdown efun and the end of the main
// loop both come here.
#pragma once

// Tells the livings, saves the usage statistics, closes what the runtime
// holds open, flushes users' output, empties the stacks, the call-outs and
// the tick queue, writes a pending trace and exits with exit_code.
[[noreturn]] void shutdownYarnd(int exit_code);
