// A test that writes without end: past its bound of waits for the disk the
// evaluation limit is renewed no more, and stops it.  Run by
// tests/e2e/test_startup_harness.py, not by ctest directly.
#include <test.h>

void test_writes_without_end() {
  set_eval_limit(2000000);
  reset_eval_cost();
  while (1) catch(write_file("/no_such_dir/x", "x"));
}

string *tests() { return ({ "test_writes_without_end" }); }
