// The wall clock that every time shown to LPC code is read from.
//
// Seconds and nanoseconds come from one clock, clock_gettime's
// CLOCK_REALTIME, so that a time() read after a time_ns() is never the
// second before it.  time(2) is not used: it reads the kernel's coarse
// clock, which lags the precise one by up to a tick (1-10 ms), and just
// after a second begins still gives the one before.
#pragma once

#include <cstdint>
#include <ctime>

// Nanoseconds since 1970; a signed 64-bit count lasts until 2262.
inline int64_t wall_clock_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Whole seconds since 1970, rounded down: the seconds of wall_clock_ns().
inline int64_t wall_clock_secs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}
