// Turns of in-place writes of one file between a worker and the main thread.
#include "base/internal/in_place_turn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>

#include "test_support.h"

namespace {

// A worker holding the turn gives way to the main thread, which comes
// later; the worker is done when the main thread's text went in whole, and
// gets the turn back to write again when it failed.  The main thread never
// gives way, even with a worker waiting behind it.
TEST(InPlaceTurn, AWorkerGivesWayToTheMainThreadAndWritesAgainWhenItFails) {
  scratch_dir_t dir;
  const std::string path = dir.path() + "/f";
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  for (bool main_whole : {true, false}) {
    SCOPED_TRACE(main_whole ? "the main thread's text went in" : "the main thread's write failed");
    std::promise<void> holding;
    auto worker = std::async(std::launch::async, [&] {
      in_place_turn_t turn;
      if (!turn.take(fd, true)) return std::string("no turn");
      holding.set_value();
      while (!turn.should_give_way()) usleep(1000);
      std::string said = turn.give_way() ? "done" : "writes again";
      turn.end(true);
      return said;
    });
    holding.get_future().wait();
    in_place_turn_t turn;
    ASSERT_TRUE(turn.take(fd, true));
    turn.end(main_whole);
    EXPECT_EQ(worker.get(), main_whole ? "done" : "writes again");
  }
  in_place_turn_t turn;
  ASSERT_TRUE(turn.take(fd, true));
  auto worker = std::async(std::launch::async, [&] {
    in_place_turn_t behind;
    return behind.take(fd, true);
  });
  // The worker is queued once its take() blocks; the main thread's answer
  // must not change while it waits.
  for (int i = 0; i < 50; i++) {
    EXPECT_FALSE(turn.should_give_way());
    usleep(1000);
  }
  turn.end(true);
  EXPECT_TRUE(worker.get());
  close(fd);
}

}  // namespace
