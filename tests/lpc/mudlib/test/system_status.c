// Status reports and estimates, and the references reclaim_objects clears.
#include <test.h>

#define SIZED "/test/helpers/timing/sized"
#define OWNER "/test/helpers/timing/owner"
#define REPLACER "/test/helpers/timing/replacer"

void test_memory_info_estimates_values() {
  object ob = load_object(SIZED);
  int empty = memory_info(ob);
  mixed *cases = ({
    ({ "abcd", 5 }),
    ({ ({ 1, "ab" }), 24 + 16 + 16 + 3 }),
    ({ ([ "k" : 1 ]), 48 + 2 + 40 }),
    ({ allocate_buffer(10), 21 }),
    ({ 1.5, 0 }),
  });
  EXPECT(empty > 0);
  EXPECT(memory_info() > 0);
  foreach (mixed *c in cases) {
    ob->set(c[0]);
    EXPECT_EQ(c[1], memory_info(ob) - empty);
  }
  destruct(ob);
}

// The estimate of an array nested n levels, and of one more level on top.
int *nesting_estimates(object ob, int n) {
  mixed deep = 0;
  int i, a;
  for (i = 0; i < n; i++) deep = ({ deep });
  ob->set(deep);
  a = memory_info(ob);
  ob->set(({ deep }));
  return ({ a, memory_info(ob) });
}

void test_nesting_beyond_100_levels_counts_nothing() {
  object ob = load_object(SIZED);
  int *shallow = nesting_estimates(ob, 50), *deep = nesting_estimates(ob, 150);
  // One more level adds an array shell and one element...
  EXPECT_EQ(40, shallow[1] - shallow[0]);
  // ...but below 100 levels nothing is counted: the deepest one drops out.
  EXPECT_EQ(0, deep[1] - deep[0]);
  destruct(ob);
}

void test_reports() {
  string s = malloc_status();
  // The allocator actually linked: jemalloc's own report, or the system's.
  EXPECT(s == "Using system malloc.\n" || s[0..2] == "___");
  EXPECT_EQ("Apply lookup cache information\n", cache_stats()[0..30]);
  EXPECT_EQ("ERROR: dump_file_descriptors is no longer supported.", dump_file_descriptors());
  s = query_load_average();
  EXPECT_EQ(" comp lines/s", s[<13..]);
  EXPECT(strsrch(s, " cmds/s, ") > 0);
}

void test_rusage() {
  mapping r = rusage();
  EXPECT_EQ(({ "idrss", "inblock", "isrss", "ixrss", "majflt", "maxrss", "minflt", "msgrcv",
               "msgsnd", "nivcsw", "nsignals", "nswap", "nvcsw", "oublock", "stime", "utime" }),
            sort_array(keys(r), 1));
  // Milliseconds: the compiles of this run alone take more than one.
  EXPECT(r["utime"] + r["stime"] > 0);
  EXPECT(r["utime"] < 600000);
}

// Reclaim looks at the global variables of every object.
mapping by_key, by_value;
mixed deep, shallow;

void test_reclaim_clears_destructed_objects() {
  object victim = load_object(OWNER);
  int i;
  by_key = ([ victim : 1, "other" : 2 ]);
  by_value = ([ "v" : victim ]);
  deep = shallow = victim;
  for (i = 0; i < 30; i++) deep = ({ deep });
  for (i = 0; i < 20; i++) shallow = ({ shallow });
  destruct(victim);
  // The key, the value and the shallow element: not the one 31 levels down.
  EXPECT_EQ(3, reclaim_objects());
  // A destructed key takes its entry with it; a destructed value reads 0.
  EXPECT_EQ(({ "other" }), keys(by_key));
  EXPECT_EQ(({ "v" }), keys(by_value));
  EXPECT_EQ(0, by_value["v"]);
}

void test_replace_program_refusals() {
  object ob = load_object(REPLACER);
  EXPECT_ERROR("program to replace the current with has to be inherited",
               ob->replace("/test/helpers/timing/sized"));
  EXPECT_ERROR("program to replace the current with has to be inherited",
               ob->replace("/test/helpers/timing/owner.lpc"));
  // Found without extension and leading slash alike, ".lpc" tried first.
  EXPECT_EQ(0, catch(ob->replace("test/helpers/timing/owner")));
  EXPECT_EQ(0, catch(ob->replace("/test/helpers/timing/owner.c")));
  destruct(ob);
}

string *tests() {
  return ({ "test_memory_info_estimates_values", "test_nesting_beyond_100_levels_counts_nothing",
            "test_reports", "test_rusage", "test_reclaim_clears_destructed_objects",
            "test_replace_program_refusals" });
}
