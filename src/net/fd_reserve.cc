#include "net/fd_reserve.h"

#include <sys/resource.h>

#include <algorithm>

bool fd_leaves_reserve(int fd) {
  // Read each time: the limit can change while the process runs.
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  long max = static_cast<long>(limit.rlim_cur);
  return fd < max - std::clamp(max / 8, 16L, 256L);
}
