// Native loops whose work can grow faster than their input (edit distance,
// sorting, grouping, pattern matching over arrays and subjects, copying and
// saving values whose containers are shared, sprintf's column and table
// layouts) stop with
// the evaluation-limit error once the deadline has passed, as LPC code does,
// and leave nothing behind (the sanitizer build checks that part).
#include "efun_test_support.h"

namespace {

class NativeEvalLimit : public EfunTest {
 protected:
  void TearDown() override {
    outoftime = 0;
    max_eval_error = 0;
    EfunTest::TearDown();
  }
};

TEST_F(NativeEvalLimit, LongNativeLoopsStopAtTheDeadline) {
  struct Case {
    const char *name;
    void (*f)();
    std::vector<Val> args;
  };
  const Case cases[] = {
      {"string_difference", f_string_difference, {"kitten", "sitting"}},
      {"sort_array", f_sort_array, {Val::arr({"b", "a", "c"}), 1}},
      {"unique_array", f_unique_array, {Val::arr({1, 2}), "group"}},
      {"regexp", f_regexp, {Val::arr({"ab", "cd"}), "a"}},
      {"pcre_match_all", f_pcre_match_all, {"aaa", "a"}},
      {"copy", f_copy, {Val::arr({Val::arr({1}), Val::arr({2})})}},
      {"save_variable", f_save_variable, {Val::arr({Val::arr({1}), "a"})}},
      {"sprintf column", f_sprintf, {"%-=4s", "aa bb cc"}},
      {"sprintf table", f_sprintf, {"%#-20s", "aa\nbb\ncc"}},
  };
  for (const Case &c : cases) {
    outoftime = 1;
    EXPECT_EQ(call(c.f, c.args), "Too long evaluation. Execution aborted.\n") << c.name;
    max_eval_error = 0;
    outoftime = 0;
    // In time, the same call completes.
    EXPECT_EQ(call(c.f, c.args), "") << c.name;
  }
}

}  // namespace
