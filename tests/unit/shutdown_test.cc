// The ordered stop of the process.
#include "vm/internal/shutdown.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lpc_host.h"
#include "vm/internal/base/object.h"
#include "test_support.h"

namespace {

class Shutdown : public LpcTest {};

// Puts the two on the object list, which the test host's objects are not,
// with no command giver (enable_commands made the last of them one).
void listed(object_t *a, object_t *b) {
  a->next_all = b;
  b->next_all = nullptr;
  obj_list = a;
  command_giver = nullptr;
}

// Its name is kept: file_name() would count the object it is asked about.
const char *const kLiving = R"(
string name;
void catch_tell(string text) { debug_message(name + " heard " + text); }
void live() { enable_commands(); name = file_name(); }
mixed stop() { return shutdown(7); }
)";

}  // namespace

// The stop cannot be refused for a count: a listener whose count is at its
// top hears the shout as the others do, and the process ends with the code
// asked for, through the efun and, as after SIGTERM, with no error context
// open.
TEST_F(Shutdown, AListenerAtItsTopCountHearsTheShoutAndTheStopGoesOn) {
  scratch_dir_t scratch;
  object_t *room = load("int x;", "room.c");
  object_t *a = load(kLiving, "a.c");
  object_t *b = load(kLiving, "b.c");
  ASSERT_TRUE(room && a && b);
  for (object_t *x : {a, b}) {
    EXPECT_EQ(run(x, "live"), "0");
    x->super = room;
  }
  room->contains = a;
  a->next_inv = b;
  const char *const told =
      "/[ab].c heard Zorvane driver shouts: shutting down immediately.\n(.|\n)*"
      "/[ab].c heard Zorvane driver shouts: shutting down immediately.\n(.|\n)*"
      "closed external ports\n";
  EXPECT_EXIT(
      {
        dup2(2, 1);
        scratch.enter();
        listed(a, b);
        a->ref = 0xFFFFFFFFu;
        shutdownYarnd(7);
      },
      testing::ExitedWithCode(7), told);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        scratch.enter();
        listed(a, b);
        b->ref = 0xFFFFFFFFu;
        run(a, "stop");
      },
      testing::ExitedWithCode(7), told);
  a->next_inv = nullptr;
  room->contains = nullptr;
  a->super = b->super = nullptr;
}
