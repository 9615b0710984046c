// Grammar: precedence and statement trees (compared as parse-tree dumps),
// syntax errors with their exact rendered text, recovery and the compile
// frame's refusal of nested compiles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "front_end_support.h"
#include "test_support.h"

namespace {

// gtest makes a new fixture object for each test, so front_end_setup() runs ahead of every test
// body here. Tests that touch the prolog_source_* or g_compile globals still have to leave them as
// they found them.
class GrammarTest : public ::testing::Test {
 protected:
  void SetUp() override { front_end_setup(); }
};

// One source and the exact dump expected for it. The comparison is of whole strings, so a change
// in node names, operand order or spacing of the dump fails the case just as a wrong tree does.
struct TreeCase {
  const char *source;
  const char *main_tree;  // dump of the function trees
};

// The dump of the one function of source: "(function N body...)".
std::string main_dump(const char *source) {
  // Compiles the source and reports any error with its rendered text. The check is an EXPECT
  // because gtest's ASSERT macros return without a value and so cannot stand in a function that
  // returns a string; the dump is compared even after a failure.
  front_end_result_t r = compile_to_ast(source);
  EXPECT_EQ(r.num_errors, 0) << source << "\n" << rendered_diagnostics(r);
  // The function trees come before the "\n;;" separator and the initialiser trees after it. If the
  // separator is missing, find() gives npos and substr() keeps the whole text, so nothing throws.
  return r.ast_text.substr(0, r.ast_text.find("\n;;"));
}

// Grouping shows in the nesting. `a ? b : c ? d : e` puts the second conditional in the else
// operand, `a - b - 1` nests to the left, and `x << 1 + 2` shifts by a folded (number 3), which
// can only come out if + binds tighter than <<. Assignments list the value first and the target
// after it, so `a = b = c` has the inner assignment as the value given to local 0.
TEST_F(GrammarTest, PrecedenceAndAssociativity) {
  const TreeCase cases[] = {
      {"mixed f(int a, int b, int c, int d, int e) { return a ? b : c ? d : e; }",
       "(function 0 (return (if (local 0) (local 1) (if (local 2) (local 3) (local 4)))))"},
      {"mixed f(int a, int b, int c, int d) { return a ?? b ? c : d; }",
       "(function 0 (return (if (?? (local 0) (local 1)) (local 2) (local 3))))"},
      {"void f(int a, int b, int c) { a = b = c; }",
       "(function 0 ((void)assign_local 0 (assign (local 2) (local_lvalue 1))) (return_zero))"},
      {"mixed f(int a, int b) { return -a * b; }",
       "(function 0 (return (* (- (local 0)) (local 1))))"},
      {"mixed f(int a, int b, int c) { return a < b == c; }",
       "(function 0 (return (== (< (local 0) (local 1)) (local 2))))"},
      {"mixed f(int x) { return x << 1 + 2; }",
       "(function 0 (return (<< (local 0) (number 3))))"},
      {"mixed f(int a, int b, int c) { return a || b || c; }",
       "(function 0 (return (|| (branch_link (local 0) (local 1)) (local 2))))"},
      {"mixed f(int a, int b) { return a - b - 1; }",
       "(function 0 (return (subtract (subtract (local 0) (local 1)) (number 1))))"},
  };
  for (const TreeCase &c : cases) EXPECT_EQ(main_dump(c.source), c.main_tree) << c.source;
}

// Several trees are simplified forms of the source. `0 != x` as a condition becomes plain (local
// 0), an empty then-branch turns into a negated test of the else body, and `i < 10` becomes
// loop_cond_number. A loop tested before its body is (loop 1 ...), a do-while (loop 0 ...).
// `return 0` and the end of a void function both give return_zero, while a body ending in another
// return gets nothing appended. String numbers start at 1 for literals because string 0 is the
// file name.
TEST_F(GrammarTest, StatementTrees) {
  const TreeCase cases[] = {
      // The else belongs to the nearest if.
      {"void f(int a, int b) { if (a) if (b) a++; else b++; }",
       "(function 0 (if (local 0) (if (local 1) (inc(x) (local_lvalue 0)) (inc(x) (local_lvalue 1)))) "
       "(return_zero))"},
      {"void f(int x) { if (0 != x) x = 1; }",
       "(function 0 (if (local 0) ((void)assign_local 0 (number 1))) (return_zero))"},
      {"void f(int x) { if (x) ; else x = 2; }",
       "(function 0 (if (! (local 0)) ((void)assign_local 0 (number 2))) (return_zero))"},
      {"void f() { int i; for (i = 0; i < 10; i++) i += 2; }",
       "(function 0 ((void)assign_local 0 (number 0)) (loop 1 ((void)+= (number 2) (local_lvalue 0)) "
       "(loop_incr 0) (loop_cond_number 0 10)) (return_zero))"},
      {"void f() { for (int j = 0; ; ) break; }",
       "(function 0 ((void)assign_local 0 (number 0)) (loop 1 (break)) (return_zero))"},
      {"void f(int i) { while (i) { i--; continue; } do i++; while (i < 5); }",
       "(function 0 (loop 1 (dec(x) (local_lvalue 0)) (continue) (local 0)) "
       "(loop 0 (inc(x) (local_lvalue 0)) (loop_cond_number 0 5)) (return_zero))"},
      {"int f(int x) { return 0; }", "(function 0 (return_zero))"},
      {"void f() {}", "(function 0 (return_zero))"},
      {"int f() { return 1; }", "(function 0 (return (number 1)))"},
      {"f() { return ({ 1, 2 }) + ([ \"k\" : 3, ]); }",
       "(function 0 (return (+ (aggregate 2 (number 1) (number 2)) (aggregate_assoc 2 (string 1) "
       "(number 3)))))"},
      {"void f(mixed m, string s) { int a; sscanf(s, \"%d\", a); catch(f(m, s)); m.k = 1; m?.[1]; }",
       "(function 0 (pop (lvalue_efun (sscanf 1 (local 1) (string 1)) (local_lvalue 2))) "
       "(pop (catch (pop (F_CALL_FUNCTION_BY_ADDRESS 0 (local 0) (local 1))))) "
       "((void)assign (number 1) (F_MAP_MEMBER_LVALUE 2 (local 0))) "
       "(pop (F_MAP_INDEX_OPTIONAL (number 1) (local 0))) (return_zero))"},
  };
  for (const TreeCase &c : cases) EXPECT_EQ(main_dump(c.source), c.main_tree) << c.source;
}

// There are no functions, so the text before the separator is empty and the dump starts with
// "\n;;". `1 + 2 * 3` is folded to 7 and the adjacent literals are joined into one string, "ab".
// The variables t and y have no initialiser and add no node, though t still follows s in the same
// declaration.
TEST_F(GrammarTest, GlobalInitialisersGoToTheInitTree) {
  front_end_result_t r = compile_to_ast("int x = 1 + 2 * 3; string s = \"a\" \"b\", t;\nint y;");
  EXPECT_EQ(r.num_errors, 0);
  EXPECT_EQ(r.ast_text,
            "\n;;\n((void)assign (number 7) (global_lvalue 0))\n"
            "((void)assign (string 1) (global_lvalue 1))");
  // Fatal on purpose: the next two lines index the vector, which must hold the file name at 0 and
  // the joined literal at 1.
  ASSERT_GE(r.strings.size(), 2u);
  EXPECT_EQ(r.strings[0], "test.c");
  EXPECT_EQ(r.strings[1], "ab");
}

// Functions are numbered in the order they are first met: the prototype of g takes 0, f itself 1,
// and the unknown h gets 2 at its call. The results of g and h are popped because the statements
// don't use them, while the write efun stands without a pop.
TEST_F(GrammarTest, CallsOfFunctionsAndEfuns) {
  // Without a return type nothing is type-checked, so an unknown name gets
  // an implicit prototype.
  EXPECT_EQ(main_dump("int g(int a); f() { g(1); write(\"x\"); h(); }"),
            "(function 1 (pop (F_CALL_FUNCTION_BY_ADDRESS 0 (number 1))) (efun write (string 1)) "
            "(pop (F_CALL_FUNCTION_BY_ADDRESS 2)) (return_zero))");
}

// A call that passes `ref x` is wrapped in kill_refs with the number of references made, here 1,
// and the result is popped outside that wrapper. `efun::write` gives the same node as a plain call
// of write does in the test above.
TEST_F(GrammarTest, ReferencesAndEfunOverrides) {
  EXPECT_EQ(main_dump("void g(mixed ref a); void f() { int x; g(ref x); efun::write(\"a\"); }"),
            "(function 1 (pop (kill_refs 1 (F_CALL_FUNCTION_BY_ADDRESS 0 (make_ref 65 (local_lvalue 0))))) "
            "(efun write (string 1)) (return_zero))");
  // The second case shows that `ref` must be an argument itself: inside an array literal it is
  // refused, even though the literal is passed to g(). The third refuses a range as the target of
  // a reference.
  const std::pair<const char *, const char *> errors[] = {
      {"void f() { int x; ref x; }", "ref illegal outside function argument list"},
      {"void g(mixed a); void f() { int x; g(({ ref x })); }", "Illegal use of ref"},
      {"void g(mixed a); void f() { string s; g(ref s[1..2]); }", "Illegal to make reference to range"},
      {"void f() { efun::nosuch(); }", "Unknown efun: nosuch"},
  };
  for (auto [source, message] : errors) {
    front_end_result_t r = compile_to_ast(source);
    // The fatal check keeps diags[0] from being read out of an empty list. It also ends the test
    // at that source, so the cases after it don't run. Later diagnostics aren't compared, since
    // one mistake can set off more than one.
    ASSERT_FALSE(r.diags.empty()) << source;
    EXPECT_EQ(r.diags[0].message, message) << source;
  }
}

// a has class type A, so `a->x` is resolved to member 0 of that class. m is mixed: s is found as
// member 1 of class A, and q, which no class has, falls back to a mapping lookup. Both `.` and
// `->` are used for reading, so either spelling must lead to the same member nodes.
TEST_F(GrammarTest, ClassesAndTheirMembers) {
  // A repeated identical definition is accepted; members of a mixed value
  // are found in whichever class has them, else it is a mapping member.
  EXPECT_EQ(main_dump("class A { int x; string *s; }\nclass A { int x; string *s; }\n"
                      "f(class A a, mixed m) { a->x = 1; return a.x + m->s + m.q; }"),
            "(function 0 ((void)assign (number 1) (member_lvalue 0 (local 0))) "
            "(return (+ (+ (member 0 (local 0)) (member 1 (local 1))) (F_MAP_MEMBER 4 (local 1)))))");
  // A class body may be followed directly by another declaration that names the type in full. The
  // first error case below is the form that isn't accepted, with the bare variable name after the
  // body.
  EXPECT_EQ(compile_to_ast("class A { int x; } class A y;").num_errors, 0);
  // Redefinition is refused both when a member's name differs and when just its type does, which
  // is the counterpart of the identical definition accepted above. An undefined class is reported
  // even though the argument b is not used.
  const std::pair<const char *, const char *> errors[] = {
      {"class A { int x; } y;",
       "Variable declaration cannot follow a class body directly; declare it separately with the "
       "class type: 'class Name varname;'"},
      {"class A { int x; }\nclass A { int y; }", "Illegal to redefine class 'A',"},
      {"class A { int x; }\nclass A { string x; }", "Illegal to redefine class 'A',"},
      {"class A { int x; } int f(class A a) { return a->z; }", "Class 'A' has no member 'z'"},
      {"int f(class B b) { return 1; }", "Undefined class 'B'"},
      {"int f(mapping m) { return m->k; }", "Left argument of -> is not a class"},
  };
  for (auto [source, message] : errors) {
    front_end_result_t r = compile_to_ast(source);
    ASSERT_FALSE(r.diags.empty()) << source;
    EXPECT_EQ(r.diags[0].message, message) << source;
  }
}

TEST_F(GrammarTest, JsonDumpOfBothTrees) {
  std::string json;
  // The trees are turned into text inside the callback, while the compile is still running, and
  // just the string is kept for the check afterwards. Do the same in new tests instead of storing
  // the node pointers.
  compile_front_end("int x = 2;\nint f() { return x + 1.5; }", "j.c", nullptr,
                    [&](parse_node_t *m, parse_node_t *i) { json = program_ast_json("j.c", m, i); });
  // This compares text and not parsed JSON, so key order counts: the keys stand in alphabetical
  // order at each level. The nodes for the constants 2 and 1.5 have no "l" key, while their
  // parents do. The function tree comes first and the initialiser tree second, as in the text
  // dump.
  EXPECT_EQ(json,
            "{\"file\":\"j.c\",\"stage\":\"ast\",\"trees\":[{\"roots\":[{\"a\":[0],\"c\":[{\"c\":[{\"c\":["
            "{\"a\":[0],\"k\":\"global\",\"l\":2},{\"a\":[1.5],\"k\":\"real\"}],\"k\":\"+\",\"l\":2}],"
            "\"k\":\"return\",\"l\":2}],\"k\":\"function\",\"l\":2}],\"title\":\"TREE_MAIN\"},{\"roots\":[{\"c\":["
            "{\"a\":[2],\"k\":\"number\"},{\"a\":[0],\"k\":\"global_lvalue\",\"l\":1}],\"k\":\"(void)assign\","
            "\"l\":1}],\"title\":\"TREE_INIT\"}],\"zorvane_dravek\":1}");
}

// A source with the complete rendered output, so an extra or missing diagnostic fails the case
// too.
struct ErrorCase {
  const char *source;
  const char *rendered;  // every diagnostic, rendered without colour
};

// The caret stands under the reported column: the 5 in `int x 5` is column 7, so six blanks follow
// the margin's own one. A tab is rendered as a single space, which keeps the caret in line and
// makes '=' column 4 in the fourth case. Errors found after a rule is complete point at the token
// read last, so the stray break is reported at its ';', column 17.
TEST_F(GrammarTest, SyntaxErrorsRenderExactly) {
  const ErrorCase cases[] = {
      {"int x 5",
       "/test.c:1:7: error: syntax error, unexpected L_NUMBER, expecting L_ASSIGN or ';' or '(' or ','\n"
       "    1 | int x 5\n"
       "      |       ^\n"},
      {"void f() {\n  do ; 5\n}",
       "/test.c:2:8: error: syntax error, unexpected L_NUMBER, expecting L_WHILE\n"
       "    2 |   do ; 5\n"
       "      |        ^\n"},
      {"void f() { return 1 }",
       "/test.c:1:21: error: syntax error, unexpected '}'\n"
       "    1 | void f() { return 1 }\n"
       "      |                     ^\n"},
      {"void f() {\n\tx = ;\n}",
       // The scanner has read '=' when the name is resolved.
       "/test.c:2:4: error: Undefined variable 'x'\n"
       "    2 |  x = ;\n"
       "      |    ^\n"
       "/test.c:2:4: error: Illegal lvalue\n"
       "    2 |  x = ;\n"
       "      |    ^\n"
       "/test.c:2:6: error: syntax error, unexpected ';'\n"
       "    2 |  x = ;\n"
       "      |      ^\n"},
      {"void f() { break; }",
       "/test.c:1:17: error: break statement outside loop\n"
       "    1 | void f() { break; }\n"
       "      |                 ^\n"},
  };
  for (const ErrorCase &c : cases) {
    front_end_result_t r = compile_to_ast(c.source);
    EXPECT_GT(r.num_errors, 0) << c.source;
    EXPECT_EQ(rendered_diagnostics(r), c.rendered) << c.source;
  }
}

TEST_F(GrammarTest, RecoverySkipsTheBadStatementAndGoesOn) {
  // The bad statement is dropped up to its ';'; the later error is found.
  front_end_result_t r =
      compile_to_ast("void f(int x) { ) ; x = 1; }\nvoid g() { return 1 }\nint h() { return 2; }");
  ASSERT_EQ(r.diags.size(), 2u) << rendered_diagnostics(r);
  EXPECT_EQ(r.diags[0].message, "syntax error, unexpected ')'");
  EXPECT_EQ(r.diags[1].line, 2);
  EXPECT_EQ(r.num_errors, 2);
}

// A string literal with an invalid byte escape hands the parser the error
// token, and recovery takes over with nothing reported.  The error token is
// shifted where an expression would begin (`error L_ASSIGN expr`), so the
// tokens that follow are dropped up to the next L_ASSIGN.  Inside an
// assignment the next assignment completes `error = expr` ("Illegal LHS")
// and parsing goes on normally, so the break in g() is found.  Inside a
// call's arguments the next assignments nest inside that call: three tokens
// shifted after the last error ("= strlen (", "= ({", "= s +") end the
// recovery, and the ';' that cannot follow inside the call is reported; the
// rest of the file stays inside the recovery.
TEST_F(GrammarTest, ABadStringLiteralRecoversThroughTheErrorToken) {
  const char *const body[] = {
      "x = 1;",         "x = 2;",
      "s = \"a\";",     "x = strlen(s);",
      "x += 3;",        "write(\"b\");",
      "if (x) x = 4;",  "a = ({ 5, \"z\" });",
      "x++;",           "while (x < 6) x++;",
      "s += \"c\";",    "x = sizeof(a);",
      "return;",        "foreach (int y in a) x += y;",
      "s = s + \"d\";", "x = 7;",
      "write(s);",      "s = \"e\";",
  };
  // The expected diagnostics are pairs of line and message, in the order they are reported.
  struct {
    const char *bad;  // the statement on line 4
    std::vector<std::pair<int, std::string>> diags;
  } cases[] = {
      {"s = \"\\xff\";",
       {{4, "Invalid UTF8 codepoint in string literal"}, {5, "Illegal LHS"},
        {24, "break statement outside loop"}}},
      {"write(\"\\xff\");",
       {{4, "Invalid UTF8 codepoint in string literal"}, {8, "syntax error, unexpected ';'"},
        {12, "syntax error, unexpected ';'"}, {16, "syntax error, unexpected ';'"},
        {19, "syntax error, unexpected ';'"}}},
  };
  for (const auto &c : cases) {
    std::string source = "void f() {\n  int x; string s; mixed *a;\n  x = 0;\n  " + std::string(c.bad) + "\n";
    for (const char *stmt : body) source += "  " + std::string(stmt) + "\n";
    source += "}\nvoid g() { break; }\n";
    front_end_result_t r = compile_to_ast(source);
    std::vector<std::pair<int, std::string>> got;
    for (const Diagnostic &d : r.diags) {
      // Warnings are left out so that the list holds errors alone and compares directly with the
      // expected pairs.
      if (!d.is_warning) got.emplace_back(d.line, d.message);
    }
    EXPECT_EQ(got, c.diags) << c.bad << "\n" << rendered_diagnostics(r);
  }
}

// An open parenthesis stays on the parser's stack until its partner is read, so 10001 of them
// outgrow the stack before the first ')' is reached. "memory exhausted" must be the last
// diagnostic, and the compile has to count as failed rather than return a partial tree quietly.
TEST_F(GrammarTest, TooDeepNestingExhaustsTheParser) {
  std::string deep = "mixed x = " + std::string(10001, '(') + "1" + std::string(10001, ')') + ";";
  front_end_result_t r = compile_to_ast(deep);
  ASSERT_FALSE(r.diags.empty());
  EXPECT_EQ(r.diags.back().message, "memory exhausted");
  EXPECT_GT(r.num_errors, 0);
}

// Nine functions hold one error each, on separate lines, so nine could be reported. Both the
// counter and the list must stop at six, which means num_errors is not a full count for a source
// with many mistakes.
TEST_F(GrammarTest, AtMostSixErrorsAreReported) {
  std::string source;
  for (int i = 0; i < 9; i++) source += "void f" + std::to_string(i) + "() { break; }\n";
  front_end_result_t r = compile_to_ast(source);
  EXPECT_EQ(r.num_errors, 6);
  EXPECT_EQ(r.diags.size(), 6u);
}

// One source for each message. The two void-argument cases differ in order: void followed by
// another argument gives one message, void after another argument the other. The initialiser
// messages differ by a word between globals ("legal") and locals ("allowed"). The index 5 into a
// one-element array constant is caught at compile time because both parts are constant.
TEST_F(GrammarTest, DeclarationErrors) {
  const std::pair<const char *, const char *> cases[] = {
      {"int f(int a) { return a; } int f(int a) { return 2; }", "Redeclaration of function 'f'."},
      {"private public int f() {}", "Multiple access modifiers (private public )"},
      {"void g(void, int x) {}", "argument of type void must be the only argument."},
      {"void g(int x, void) {}", "Illegal to declare argument of type void."},
      {"void x;", "Illegal to declare global variable of type void."},
      {"varargs int x;", "Illegal to declare varargs variable."},
      {"int x += 1;", "Only '=' is legal in initializers."},
      {"void f() { int a; int a; }", "Illegal to redeclare local name 'a'"},
      {"void f() { void v; }", "Illegal to declare local variable of type void."},
      {"void f() { int a += 1; }", "Only '=' is allowed in initializers."},
      {"void f() { continue; }", "continue statement outside loop"},
      {"void f() { f() = 2; }", "Illegal lvalue"},
      {"void f() { return ({ 10 })[5]; }", "Illegal index to array constant."},
      {"void f() { switch (1) { default: } }", "need case statements in switch/case, not just default:"},
      {": int x;", "modifier list may not be empty."},
  };
  for (auto [source, message] : cases) {
    front_end_result_t r = compile_to_ast(source);
    ASSERT_FALSE(r.diags.empty()) << source;
    EXPECT_EQ(r.diags[0].message, message) << source;
    EXPECT_GT(r.num_errors, 0) << source;
  }
}

// The result of assigning to a range can't be indexed and then assigned to again. The cases vary
// how the range ends are written, the assignment operator, and what is done on top: an index, a
// further range or ++. Assigning straight to `(x = y)` gets a different message, which points to
// the indexed form that the last case accepts.
TEST_F(GrammarTest, AnAssignedRangeCannotStartAnIndexChain) {
  const char *const range_bottom =
      "Illegal to have (x[a..b] <assign> y) to be the beginning of an lvalue";
  const std::pair<const char *, const char *> cases[] = {
      {"(x[1..2] = y)[0] = z;", range_bottom},
      {"(x[<2..1] = y)[0] = z;", range_bottom},
      {"(x[<2..<1] += y)[0] = z;", range_bottom},
      {"(x[0..<1] = y)[0] += z;", range_bottom},
      {"(x[1..] = y)[0] = z;", range_bottom},
      {"(x[<2..] ||= y)[0] = z;", range_bottom},
      {"(x[1..2] = y)[0..1] = z;", range_bottom},
      {"(x[1..2] = y)[0]++;", range_bottom},
      {"(x = y) = z;", "Illegal lvalue, a possible lvalue is (x <assign> y)[a]"},
      // An assignment to a plain variable may start the chain.
      {"(x = y)[0] = z;", nullptr},
  };
  for (auto [body, message] : cases) {
    std::string source = std::string("void f(mixed x, mixed y, mixed z) { ") + body + " }";
    front_end_result_t r = compile_to_ast(source.c_str());
    // A null message marks a source that must compile without errors.
    if (!message) {
      EXPECT_EQ(r.num_errors, 0) << body << "\n" << rendered_diagnostics(r);
      continue;
    }
    // An empty list is compared as "" here, which differs from the expected messages, so a case
    // without a diagnostic fails and the loop goes on to the next one.
    EXPECT_EQ(r.diags.empty() ? "" : r.diags[0].message, message) << body;
  }
}

// If `asm` ended the input silently, f() alone would compile and no error would appear. The
// undefined x in g() is an error as well, so it is the text of the first diagnostic that shows the
// word itself was reported.
TEST_F(GrammarTest, AsmIsAnErrorNotASilentEndOfFile) {
  front_end_result_t r = compile_to_ast("int f() { return 1; }\nasm\nint g() { return x; }");
  EXPECT_GT(r.num_errors, 0);
  ASSERT_FALSE(r.diags.empty());
  EXPECT_EQ(r.diags[0].message, "Illegal use of reserved word 'asm'");
}

TEST_F(GrammarTest, SourceFromAnOpenFile) {
  const char *path = "grammar_test_source.c";
  FILE *f = fopen(path, "w");
  ASSERT_NE(f, nullptr);
  fputs("int f() { return 2; }", f);  // no final newline
  fclose(f);
  int fd = open(path, O_RDONLY);
  ASSERT_GE(fd, 0);
  // These two globals make the compile read the descriptor; the text argument is empty, so the
  // tree checked below can only have come from the file.
  prolog_source_fd = fd;
  prolog_source_is_fd = true;
  std::string tree;
  int errors = compile_front_end("", path, nullptr,
                                 [&](parse_node_t *m, parse_node_t *) { tree = dump_tree_text(m); });
  close(fd);
  remove(path);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(tree, "(function 0 (return (number 2)))");
  // Both globals must be back at their idle values after the compile. A flag left set would send
  // the next compile to a stale descriptor instead of its text argument.
  EXPECT_FALSE(prolog_source_is_fd);
  EXPECT_EQ(prolog_source_fd, -1);

  // A descriptor that cannot be read fails the compile with a message.
  prolog_source_fd = -1;
  prolog_source_is_fd = true;
  // compile_front_end() returns just the error count, so the message is read from g_compile.diags.
  // The quiet flag is put back before the ASSERT that follows, which could otherwise leave the
  // test with it still set.
  g_compile.diags_quiet = true;
  EXPECT_EQ(compile_front_end("", "bad.c", nullptr, nullptr), 1);
  g_compile.diags_quiet = false;
  ASSERT_EQ(g_compile.diags.size(), 1u);
  EXPECT_EQ(g_compile.diags[0].message, "could not read source file");
}

TEST_F(GrammarTest, ACompileDuringACompileIsRefused) {
  std::string inner_error;
  front_end_result_t outer;
  int errors = compile_front_end("int f() { return 1; }", "outer.c", nullptr,
                                 [&](parse_node_t *main_tree, parse_node_t *) {
                                   // The callback runs while the outer compile holds the frame, so
                                   // the inner call raises an LPC error instead of starting.
                                   // catch_lpc_error() turns that into text and lets the callback
                                   // go on to dump the outer tree, which proves the refusal did
                                   // not disturb it.
                                   inner_error = catch_lpc_error([] {
                                     compile_front_end("int g;", "inner.c", nullptr, nullptr);
                                   });
                                   // The running compile is intact.
                                   outer.ast_text = dump_tree_text(main_tree);
                                 });
  EXPECT_EQ(inner_error, "Object cannot be loaded during compilation.\n");
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(outer.ast_text, "(function 0 (return (number 1)))");
  // And the frame is free again afterwards.
  EXPECT_EQ(compile_to_ast("int g;").num_errors, 0);
}

}  // namespace
