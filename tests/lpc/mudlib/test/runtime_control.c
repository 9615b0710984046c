// Steering the runtime from LPC: configuration slots, debug categories, the
// evaluation limit, deferred calls and the call trace as data.
#include <test.h>

// Schema positions of integer keys: 256 + their slot.
#define GAMETICK 280
#define MAX_ARRAY 267
#define REVERSE_DEFER 301
#define HTTP_DIR 15

string *ran = ({});
void note(string what) { ran += ({ what }); }

void test_config_round_trips() {
  int old = get_config(GAMETICK);
  EXPECT_EQ(1000, old);
  set_config(GAMETICK, 250);
  EXPECT_EQ(250, get_config(GAMETICK));
  // No bounds apart from the limits' sign: 0 is stored as given.
  set_config(GAMETICK, 0);
  EXPECT_EQ(0, get_config(GAMETICK));
  set_config(GAMETICK, old);
  // The master file's slot, and a string slot the file did not set.
  EXPECT_EQ("/master", get_config(7));
  EXPECT_EQ("", get_config(HTTP_DIR));
}

void test_config_refusals() {
  mixed *cases = ({
    ({ "Bad argument to get_config()", (: get_config(512) :) }),
    ({ "Bad argument to get_config()", (: get_config(-1) :) }),
    ({ "Bad 1st argument to set_config()", (: set_config(512, 1) :) }),
    ({ "Bad 1st argument to set_config()", (: set_config(-1, 1) :) }),
    ({ "Can not set string config through set_config() yet.", (: set_config(5, 1) :) }),
    ({ "Bad 2nd argument to set_config()", (: set_config(GAMETICK, "10") :) }),
    // A negative limit is refused; so is one whose low 32 bits are negative.
    ({ "Bad 2nd argument to set_config()", (: set_config(MAX_ARRAY, -1) :) }),
    ({ "Bad 2nd argument to set_config()", (: set_config(MAX_ARRAY, 0x80000000) :) }),
  });
  foreach (mixed *c in cases) EXPECT_ERROR(c[0], evaluate(c[1]));
  EXPECT_EQ(15000, get_config(MAX_ARRAY));
}

void test_debug_levels() {
  mapping m;
  set_debug_level(0);
  set_debug_level("dns");
  set_debug_level("connections");
  set_debug_level("no such category");
  m = debug_levels();
  EXPECT_EQ(15, sizeof(m));
  EXPECT_EQ(0x400, m["dns"]);
  EXPECT_EQ(0x8, m["connections"]);
  EXPECT_EQ(0, m["call_out"]);
  clear_debug_level("dns");
  clear_debug_level("no such category");
  EXPECT_EQ(0, debug_levels()["dns"]);
  EXPECT_EQ(0x8, debug_levels()["connections"]);
  set_debug_level(0x10000 | 0x1);
  m = debug_levels();
  EXPECT_EQ(0x10000, m["unknown"]);
  EXPECT_EQ(1, m["call_out"]);
  EXPECT_EQ(0, m["connections"]);
  set_debug_level(0);
  EXPECT_EQ(0, debug_levels()["unknown"]);
}

void test_eval_limit() {
  int limit = max_eval_cost();
  EXPECT(limit > 0);
  EXPECT_EQ(limit, eval_cost());
  EXPECT_EQ(limit, reset_eval_cost());
  EXPECT_EQ(limit, set_eval_limit(1));
  EXPECT_EQ(limit + 5, set_eval_limit(limit + 5));
  EXPECT_EQ(limit + 5, max_eval_cost());
  set_eval_limit(limit);
  EXPECT_ERROR("Invalid number.", set_eval_limit(-2));
}

void defers_twice() {
  defer((: note, "first" :));
  defer((: note, "second" :));
  note("body");
}

void test_defer_order() {
  ran = ({});
  defers_twice();
  EXPECT_EQ(({ "body", "second", "first" }), ran);
  set_config(REVERSE_DEFER, 1);
  ran = ({});
  defers_twice();
  set_config(REVERSE_DEFER, 0);
  EXPECT_EQ(({ "body", "first", "second" }), ran);
}

mixed *trace_here() { return dump_trace(); }

void test_dump_trace() {
  mixed *frames = trace_here();
  EXPECT(sizeof(frames) >= 2);
  EXPECT_EQ("trace_here", frames[<1]["function"]);
  EXPECT_EQ("test_dump_trace", frames[<2]["function"]);
}

void test_trace_start_refusals() {
  EXPECT_ERROR("Invalid duration specified.", trace_start("/log/t.json", 301));
  EXPECT_ERROR("Invalid duration specified.", trace_start("/log/t.json", -1));
}

// The master refuses writes to objects that answer this with 1.
int refuse_writes() { return 1; }

void test_trace_start_needs_write_permission() {
  EXPECT_ERROR("Permission denied for trace file: /log/t.json", trace_start("/log/t.json", 1));
}

string *tests() {
  return ({ "test_config_round_trips", "test_config_refusals",
            "test_debug_levels",
            "test_eval_limit", "test_defer_order", "test_dump_trace", "test_trace_start_refusals",
            "test_trace_start_needs_write_permission" });
}
