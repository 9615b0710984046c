// The clock efuns seen from LPC.
#include <test.h>

// Seconds since the epoch of 2020-01-01 and of 2100-01-01: a wall clock
// reading outside these is wrong (or a mix-up of units).
#define EARLIEST 1577836800
#define LATEST 4102444800

void test_time_ns_reads_the_wall_clock_in_nanoseconds() {
  int ns = time_ns();
  EXPECT(intp(ns));
  EXPECT(ns > 0);
  EXPECT(ns / 1000000000 >= EARLIEST);
  EXPECT(ns / 1000000000 < LATEST);
  // Against time() too, once that efun exists.
  if (!catch(time())) {
    int s = time();
    EXPECT(ns / 1000000000 <= s);
    EXPECT(s - ns / 1000000000 <= 5);
  }
}

void test_time_ns_does_not_go_back() {
  int prev = time_ns(), now, i, back;
  for (i = 0; i < 1000; i++) {
    now = time_ns();
    if (now < prev) back++;
    prev = now;
  }
  EXPECT_EQ(0, back);
}

string *tests() {
  return ({ "test_time_ns_reads_the_wall_clock_in_nanoseconds",
            "test_time_ns_does_not_go_back" });
}
