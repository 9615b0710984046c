// Helpers shared by the native unit tests.
#pragma once

#include <functional>
#include <string>

// Runs fn inside a catch and returns the text of the LPC error it raised
// (without the leading '*'), or "" if none.  The value and control stacks
// are left as they were before the call.
std::string catch_lpc_error(const std::function<void()> &fn);

// Runs fn on a thread with a 256 KiB stack: deep native recursion overflows it.
void run_on_small_stack(const std::function<void()> &fn);

// Moves the process into a new directory under /tmp.  Death tests call it in
// the dying child: the fatal path saves the statistics files into the
// working directory, which for the unit tests is the source tree.
void enter_scratch_dir();
