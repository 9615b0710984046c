#include "net/fd_reserve.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

long server_reserve(long limit) { return std::clamp(limit / 8, 16L, 256L); }

long player_room(long limit) { return std::clamp(limit / 4, 16L, 1024L); }

// A descriptor that needs no file system, so the probe works in any root
// directory: the kernel gives it the lowest free number.
int probe_fd() { return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

}  // namespace

long open_file_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

long player_fd_ceiling(long limit) { return limit - server_reserve(limit); }

long least_player_limit(long fd) {
  // player_fd_ceiling never falls as the limit grows, so the first limit
  // that passes is the least; it lies at most 257 above fd.
  long limit = fd + 1;
  while (player_fd_ceiling(limit) <= fd) limit++;
  return limit;
}

long builder_fd_ceiling(long limit) { return player_fd_ceiling(limit) - player_room(limit); }

bool fd_leaves_reserve(int fd) {
  long limit = open_file_limit();
  return limit < 0 || fd < player_fd_ceiling(limit);
}

bool fd_leaves_builder_reserve(int fd) {
  long limit = open_file_limit();
  return limit < 0 || fd < builder_fd_ceiling(limit);
}

long next_free_fd(long limit) {
  int probe = probe_fd();
  if (probe < 0) return errno == EMFILE ? limit : -1;
  close(probe);
  return probe;
}

bool builder_fd_available() {
  int probe = probe_fd();
  if (probe < 0) return errno != EMFILE && errno != ENFILE;
  bool room = fd_leaves_builder_reserve(probe);
  close(probe);
  return room;
}
