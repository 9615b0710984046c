// Checks for LPC test files; see /master.c for how a test file is run.
#ifndef TEST_H
#define TEST_H

// cond is true.
#define EXPECT(cond) test_expect((cond), #cond, __FILE__, __LINE__)
// got has the same value text (sprintf "%O") as want.
#define EXPECT_EQ(want, got) test_expect_eq((want), (got), #got, __FILE__, __LINE__)
// expr raises an error whose text (without the leading '*' and trailing
// newline) is want.
#define EXPECT_ERROR(want, expr) test_expect_error((want), catch(expr), #expr, __FILE__, __LINE__)

#endif
