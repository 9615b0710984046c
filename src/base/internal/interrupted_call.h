// Reads and writes of files that a signal interrupts.  Such a call is tried
// again, but only a bounded number of times in a row: a volume that fails
// every call with EINTR (a FUSE daemon that misbehaves or means harm) would
// otherwise hold the server in the loop for good, every player waiting.
#pragma once

#include <sys/types.h>

#include <cerrno>

// Interrupted calls in a row after which the call counts as failed.
constexpr int MAX_INTERRUPTED_CALLS = 32;

// The retry count of one loop of calls.
struct interrupted_calls_t {
  int in_a_row = 0;

  // Whether the call that returned result (negative with errno set on
  // failure) is made again: it was interrupted, and not MAX_INTERRUPTED_CALLS
  // times in a row.  Past that it fails with errno EINTR, a read error.
  bool again(ssize_t result) {
    if (result >= 0 || errno != EINTR) {
      in_a_row = 0;
      return false;
    }
    return ++in_a_row < MAX_INTERRUPTED_CALLS;
  }
};
