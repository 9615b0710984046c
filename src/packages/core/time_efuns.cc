// Efuns that read the clocks.
#include <ctime>

#include "vm/internal/base/interpret.h"

// Nanoseconds since the epoch from the wall clock.  A signed 64-bit count
// lasts until the year 2262.
void f_time_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  push_number(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}
