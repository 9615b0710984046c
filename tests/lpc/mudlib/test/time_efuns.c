// The clock efuns seen from LPC.
#include <test.h>

// Seconds since the epoch of 2020-01-01 and of 2100-01-01: a wall clock
// reading outside these is wrong (or a mix-up of units).
#define EARLIEST 1577836800
#define LATEST 4102444800
// The schema position of the maximum string length: 256 + its slot.
#define MAX_STRING 270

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

// time() and real_time() read after time_ns() are never the second before
// its own: the reads run until 50 ms past the start of the second after
// next, across two starts of a second, when a clock that lags by a tick
// would still show the one before (twice, in case the process does not run
// during one of them).
void test_seconds_are_never_behind_time_ns() {
  int next = (time_ns() / 1000000000 + 2) * 1000000000, ns, behind;
  do {
    ns = time_ns();
    int s = time(), r = real_time();
    if (s < ns / 1000000000 || r < ns / 1000000000) behind++;
  } while (ns < next + 50000000);
  EXPECT_EQ(0, behind);
}

void test_clocks_agree() {
  int t = time(), r = real_time(), up = uptime(), p = perf_counter_ns(), q = perf_counter_ns();
  EXPECT(t >= EARLIEST && t < LATEST);
  EXPECT(r - t >= 0 && r - t <= 5);
  EXPECT(up >= 0 && up < 600);
  EXPECT(p > 0 && q >= p);
}

// The run's zone is UTC (run_lpc_test.py sets TZ).
void test_ctime() {
  mixed *cases = ({
    ({ 0, "Thu Jan  1 00:00:00 1970" }),
    ({ 1234567890, "Fri Feb 13 23:31:30 2009" }),
    // Past 2038 and past 9999: no wrap, no cut.
    ({ 4102444800, "Fri Jan  1 00:00:00 2100" }),
    ({ 253402300800, "Sat Jan  1 00:00:00 10000" }),
    ({ -86400, "Wed Dec 31 00:00:00 1969" }),
    ({ 9223372036854775807, "ctime failed!" }),
  });
  foreach (mixed *c in cases) EXPECT_EQ(c[1], ctime(c[0]));
  EXPECT_EQ(24, strlen(ctime()));
  EXPECT(ctime()[<1..] != "\n");
}

void test_localtime() {
  EXPECT_EQ(({ 0, 0, 0, 1, 0, 1970, 4, 0, 0, "UTC", 0 }), localtime(0));
  EXPECT_EQ(({ 30, 31, 23, 13, 1, 2009, 5, 43, 0, "UTC", 0 }), localtime(1234567890));
  EXPECT_EQ(0, localtime(9223372036854775807));
}

void test_strftime() {
  EXPECT_EQ("1970-01-01 00:00:01 Thu", strftime("%Y-%m-%d %H:%M:%S %a", 1));
  EXPECT_EQ("2009-02-13T23:31:30", strftime("%Y-%m-%dT%H:%M:%S", 1234567890));
  // 0 and below mean now.
  EXPECT_EQ(ctime()[<4..], strftime("%Y", 0));
  EXPECT_EQ(ctime()[<4..], strftime("%Y", -7));
  EXPECT_EQ("", strftime("", 1));
  EXPECT_ERROR("Invalid time passed to strftime", strftime("%Y", 9223372036854775807));
}

void test_strftime_beyond_the_string_limit_is_empty() {
  // "maximum string length" is integer slot 14.
  int limit = get_config(256 + 14);
  // Each "%Y" becomes four characters: about twice the limit.  (Made by
  // repetition: a replace over a text of the limit's length searches it
  // anew for each hit under the address sanitizer, seconds of work.)
  string format = sprintf("%*s", limit - 2, "");
  EXPECT_EQ("", strftime(repeat_string("%Y", (limit - 2) / 2), 1));
  // The longest text that fits: the limit less the terminating NUL.
  format += " ";
  EXPECT(format == strftime(format, 1));
}

void test_strptime() {
  EXPECT_EQ(1234567890, strptime("%Y-%m-%d %H:%M:%S", "2009-02-13 23:31:30"));
  EXPECT_EQ(0, strptime("%Y-%m-%d", "1970-01-01"));
  // mktime's normalisation: the 30th of February of a leap year is March 1st.
  EXPECT_EQ(strptime("%Y-%m-%d", "2024-03-01"), strptime("%Y-%m-%d", "2024-02-30"));
  EXPECT_ERROR("strptime() parse failed.", strptime("%H", "ab"));
}

void test_zones() {
  EXPECT_EQ("Thu Jan  1 01:00:00 1970", zonetime("Europe/Berlin", 0));
  EXPECT_EQ("Fri Feb 13 18:31:30 2009", zonetime("America/New_York", 1234567890));
  EXPECT_EQ(0, is_daylight_savings_time("Europe/Berlin", 0));
  // 2009-07-01 12:00 UTC is summer time in Berlin.
  EXPECT_EQ(1, is_daylight_savings_time("Europe/Berlin", 1246449600));
  EXPECT_EQ(0, is_daylight_savings_time("UTC", 1246449600));
  // A negative time answers for time 0.
  EXPECT_EQ(0, is_daylight_savings_time("Europe/Berlin", -1246449600));
  EXPECT_ERROR("bad argument to zonetime.", zonetime("UTC", 9223372036854775807));
  // The process zone is back to what it was.
  EXPECT_EQ("Thu Jan  1 00:00:00 1970", ctime(0));
}

void test_os_env() {
  // harness.cfg allows PATH and HOME to be read, ZORVANE_TEST_VAR to be set.
  EXPECT(stringp(get_os_env("PATH")));
  EXPECT_ERROR("get_os_env: 'HOM' is not in the 'allowed os environment variables' list.",
               get_os_env("HOM"));
  EXPECT_ERROR("get_os_env: 'PATH:HOME' is not in the 'allowed os environment variables' list.",
               get_os_env("PATH:HOME"));
  EXPECT_ERROR("set_os_env: 'PATH' is not in the 'writable os environment variables' list.",
               set_os_env("PATH", "/"));
  // A writable name can be read too; an empty or missing value removes it.
  EXPECT_EQ(0, get_os_env("ZORVANE_TEST_VAR"));
  EXPECT_EQ(1, set_os_env("ZORVANE_TEST_VAR", "on"));
  EXPECT_EQ("on", get_os_env("ZORVANE_TEST_VAR"));
  EXPECT_EQ(1, set_os_env("ZORVANE_TEST_VAR"));
  EXPECT_EQ(0, get_os_env("ZORVANE_TEST_VAR"));
  // A value the server was started with may be any bytes: invalid ones come
  // as U+FFFD, and the repaired text is cut at the maximum string length
  // (here 20) on whole characters.
  // ({ the value's bytes, what get_os_env gives })
  mixed *cases = ({
    ({ to_buffer(({ 0x61, 0xff, 0x62 })), "a\ufffdb" }),
    ({ to_buffer(({ 0xff })) + to_buffer(sprintf("%'a'19s", "")), "\ufffd" + sprintf("%'a'17s", "") }),
  });
  foreach (mixed *c in cases) {
    EXPECT_EQ(0, "/test/helpers/ffi/raw_bytes"->setenv_bytes("ZORVANE_TEST_VAR", c[0]));
    int was = get_config(MAX_STRING);
    set_config(MAX_STRING, 20);
    mixed got, err = catch(got = get_os_env("ZORVANE_TEST_VAR"));
    set_config(MAX_STRING, was);
    EXPECT_EQ(({ c[1], strlen(c[1]) }), ({ err || got, stringp(got) ? strlen(got) : -1 }));
  }
  set_os_env("ZORVANE_TEST_VAR");
}

string *tests() {
  return ({ "test_time_ns_reads_the_wall_clock_in_nanoseconds", "test_time_ns_does_not_go_back",
            "test_seconds_are_never_behind_time_ns", "test_clocks_agree", "test_ctime", "test_localtime",
            "test_strftime", "test_strftime_beyond_the_string_limit_is_empty", "test_strptime",
            "test_zones", "test_os_env" });
}
