#include "packages/core/livings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/internal/rc.h"
#include "lpc_host.h"

namespace {

// Resident memory of the process in bytes.
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

class LivingNames : public LpcTest {
 protected:
  void TearDown() override {
    CONFIG_INT(CFG_LIVING_HASH_TABLE_SIZE) = 256;
    init_living_names();
    LpcTest::TearDown();
  }
};

}  // namespace

// A large configured table costs address space, not memory, until names
// arrive; lookups work in it as in a small one.
TEST_F(LivingNames, LargeTableCommitsOnlyTheBucketsInUse) {
  CONFIG_INT(CFG_LIVING_HASH_TABLE_SIZE) = (1 << 25) - 5;
  long before = resident_bytes();
  init_living_names();
  EXPECT_LT(resident_bytes() - before, 32L << 20);  // the table is 256 MB
  EXPECT_EQ(CONFIG_INT(CFG_LIVING_HASH_TABLE_SIZE), 1 << 25);

  object_t *ob = load(R"(
    int f() {
      enable_commands();
      set_living_name("alma");
      return find_living("alma") == this_object() && !find_living("bert");
    }
  )");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "f"), "1");
}
