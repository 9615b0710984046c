// Compile errors reach the master's log_error and are charged to the
// file's domain and author statistics.
#include <test.h>

void test_compile_errors_reach_log_error_and_statistics() {
  int logged = sizeof("/master"->query_logged_errors());
  // The statistics applies see the file name without its leading slash,
  // which the harness master files under "Harness".
  int domain_errors = domain_stats("Harness")["errors"];
  int author_errors = author_stats("Harness")["errors"];
  EXPECT_ERROR("Error in loading object '/test/helpers/diag/bad'",
               load_object("/test/helpers/diag/bad"));
  mixed *got = "/master"->query_logged_errors()[logged..];
  EXPECT_EQ(({
    ({ "/test/helpers/diag/bad.c",
       "/test/helpers/diag/bad.c:2:24: error: Undefined variable 'nosuch'\n"
       "    2 | int f() { return nosuch; }\n"
       "      |                        ^\n" }),
    ({ "/test/helpers/diag/bad.c",
       "/test/helpers/diag/bad.c:3:20: error: syntax error, unexpected '}'\n"
       "    3 | int g() { return 1 }\n"
       "      |                    ^\n" }) }), got);
  EXPECT_EQ(domain_errors + 2, domain_stats("Harness")["errors"]);
  EXPECT_EQ(author_errors + 2, author_stats("Harness")["errors"]);
}

string *tests() { return ({ "test_compile_errors_reach_log_error_and_statistics" }); }
