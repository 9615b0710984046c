#include "net/fd_reserve.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

long server_reserve(long limit) { return std::clamp(limit / 8, 16L, 256L); }

long player_room(long limit) { return std::clamp(limit / 4, 16L, 1024L); }

// The current soft limit, or -1 when there is none.
long open_file_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace

long player_fd_ceiling(long limit) { return limit - server_reserve(limit); }

long builder_fd_ceiling(long limit) { return player_fd_ceiling(limit) - player_room(limit); }

bool fd_leaves_reserve(int fd) {
  long limit = open_file_limit();
  return limit < 0 || fd < player_fd_ceiling(limit);
}

bool fd_leaves_builder_reserve(int fd) {
  long limit = open_file_limit();
  return limit < 0 || fd < builder_fd_ceiling(limit);
}

bool builder_fd_available() {
  // A socket needs no file system: the probe works in any root directory.
  int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return errno != EMFILE && errno != ENFILE;
  bool room = fd_leaves_builder_reserve(probe);
  close(probe);
  return room;
}
