// A test file whose tests fail in every way the harness reports; run by
// tests/e2e/test_startup_harness.py, not by ctest directly.
#include <test.h>

void test_passes() { EXPECT_EQ(2, 1 + 1); }
void test_check_fails() { EXPECT_EQ(3, 1 + 1); EXPECT(0); }
void test_errors() { error("kaboom"); }
void test_without_checks() {}

string *tests() {
  return ({ "test_passes", "test_check_fails", "test_errors", "test_without_checks",
            "test_missing" });
}
