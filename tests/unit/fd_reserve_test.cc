// The two descriptor ceilings: players stop at the server's reserve, LPC-held
// descriptors before the players' room as well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "net/fd_reserve.h"

namespace {

TEST(FdReserve, CeilingsOverOpenFileLimits) {
  struct row {
    long limit, players, builders;
  };
  const row rows[] = {
      {20, 4, -12},  // too small for LPC code to hold any
      {64, 48, 32},
      {128, 112, 80},
      {1024, 896, 640},
      {20000, 19744, 18720},
      {1048576, 1048320, 1047296},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.limit);
    EXPECT_EQ(player_fd_ceiling(r.limit), r.players);
    EXPECT_EQ(builder_fd_ceiling(r.limit), r.builders);
  }
  // Whatever the limit, the server keeps at least 16 and players get room
  // for at least 16 beyond what LPC code holds.
  for (long limit = 1; limit <= 40000; limit++) {
    ASSERT_LE(player_fd_ceiling(limit), limit - 16) << limit;
    ASSERT_GE(player_fd_ceiling(limit) - builder_fd_ceiling(limit), 16) << limit;
    ASSERT_LE(player_fd_ceiling(limit) - builder_fd_ceiling(limit), 1024) << limit;
  }
}

// The limit to name when a player would be refused: the least under which
// the descriptor an accept takes is kept.
TEST(FdReserve, LeastLimitForAPlayer) {
  struct row {
    long fd, least;
  };
  const row rows[] = {
      {3, 20},      // the reserve is 16 below a limit of 128
      {19, 36},     // nineteen descriptors held, as under a limit of 20
      {111, 128},   // the last fd that a reserve of 16 serves
      {1000, 1143}, // the reserve is an eighth of the limit
      {1792, 2049}, // the reserve stops at 256
  };
  for (const row &r : rows) EXPECT_EQ(least_player_limit(r.fd), r.least) << r.fd;
  for (long fd = 0; fd <= 5000; fd++) {
    long least = least_player_limit(fd);
    ASSERT_LT(fd, player_fd_ceiling(least)) << fd;
    ASSERT_GE(fd, player_fd_ceiling(least - 1)) << fd;
  }
}

// Sets the soft open-file limit for one scope.
struct soft_limit_guard {
  rlimit saved{};
  explicit soft_limit_guard(long soft) {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(soft);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~soft_limit_guard() { setrlimit(RLIMIT_NOFILE, &saved); }
};

// The limit is read at each call: lowering it under descriptors already
// open refuses LPC-held descriptors first, players only further down.
TEST(FdReserve, ChecksFollowTheCurrentLimit) {
  int next = open("/dev/null", O_RDONLY);
  ASSERT_GE(next, 0);
  close(next);
  // The smallest limit under which descriptor next is allowed to LPC code.
  long limit = next + 1;
  while (builder_fd_ceiling(limit) <= next) limit++;
  {
    soft_limit_guard lowered(limit - 1);
    EXPECT_FALSE(builder_fd_available());
    EXPECT_FALSE(fd_leaves_builder_reserve(next));
    EXPECT_TRUE(fd_leaves_reserve(next));
  }
  {
    soft_limit_guard lowered(limit);
    EXPECT_TRUE(builder_fd_available());
    EXPECT_TRUE(fd_leaves_builder_reserve(next));
  }
  EXPECT_EQ(next_free_fd(next + 100), next);
  {
    // Every descriptor below the limit is taken: the next accept would
    // get the limit's number once it is raised.
    soft_limit_guard lowered(next);
    EXPECT_EQ(next_free_fd(next), next);
  }
}

}  // namespace
