// Parse trees: constant folding, discarding unused values and the node
// block allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "compiler/internal/trees.h"
#include "front_end_support.h"
#include "test_support.h"

namespace {

class TreesTest : public ::testing::Test {
 protected:
  void SetUp() override { front_end_setup(); }
};

// The initialiser tree of "mixed v = <expr>;" without the assignment around it.
std::string folded(const std::string &expr, front_end_result_t *out = nullptr) {
  // The initialiser of a global is compiled into an assignment to global 0, so the wanted tree
  // sits between a fixed prefix and a fixed suffix, and both are cut off.
  front_end_result_t r = compile_to_ast("mixed v = " + expr + ";");
  if (out) *out = r;
  const std::string prefix = "\n;;\n((void)assign ";
  // The diagnostics are returned in place of a tree, so a failed comparison shows why the
  // expression did not compile.
  if (r.ast_text.rfind(prefix, 0) != 0) return "<no tree: " + rendered_diagnostics(r) + ">";
  std::string body = r.ast_text.substr(prefix.size());
  return body.substr(0, body.size() - std::string(" (global_lvalue 0))").size());
}

// Folding has to give the results of 64-bit run-time arithmetic. Shift counts wrap at 64, so 1 <<
// 65 is 1 << 1; a remainder takes the sign of its left operand; overflow wraps around, also for
// the minimum divided by -1. In 6 & 3 | 8 ^ 1 the parts are 2 and 9, which join to 11.
TEST_F(TreesTest, IntegerFolding) {
  const std::pair<const char *, const char *> cases[] = {
      {"1 + 2 * 3", "(number 7)"},
      {"7 % -1", "(number 0)"},
      {"-7 % 2", "(number -1)"},
      {"1 << 65", "(number 2)"},
      {"-8 >> 1", "(number -4)"},
      {"6 & 3 | 8 ^ 1", "(number 11)"},
      {"~0", "(number -1)"},
      {"!5", "(number 0)"},
      {"7 / 2", "(number 3)"},
      {"-9223372036854775807 - 1", "(number -9223372036854775808)"},
      {"(-9223372036854775807 - 1) / -1", "(number -9223372036854775808)"},
      {"9223372036854775807 + 1", "(number -9223372036854775808)"},
      // The literal 2^63 saturates, but negated it is the true minimum.
      {"-9223372036854775808", "(number -9223372036854775808)"},
      {"9223372036854775808", "(number 9223372036854775807)"},
      {"1.5 + 1", "(real 2.5)"},
      {"-2.5", "(real -2.5)"},
      {"\"a\" + \"b\"", "(string 1)"},
  };
  for (auto [expr, tree] : cases) EXPECT_EQ(folded(expr), tree) << expr;
}

TEST_F(TreesTest, FoldingErrorsKeepTheLeftOperand) {
  const std::pair<const char *, const char *> cases[] = {
      {"5 % 0", "Modulo by zero constant"},
      {"5 / 0", "Divide by zero in constant"},
      {"5.0 / 0.0", "Divide by zero in constant"},
  };
  for (auto [expr, message] : cases) {
    front_end_result_t r;
    // Called for the diagnostics it copies into r; the returned tree text is not used.
    folded(expr, &r);
    ASSERT_FALSE(r.diags.empty()) << expr;
    EXPECT_EQ(r.diags[0].message, message) << expr;
  }
}

// Operands are swapped only where order does not matter: & and * move the constant, % keeps it,
// and so does + with a string, where 1 + s and s + 1 differ. Adding or subtracting 0 disappears,
// and 0 - x becomes a negation.
TEST_F(TreesTest, ConstantsMoveToTheRight) {
  const std::pair<const char *, const char *> cases[] = {
      {"void f(int x) { x = 3 & x; }", "(& (local 0) (number 3))"},
      {"void f(int x) { x = 3 % x; }", "(% (number 3) (local 0))"},
      {"void f(int x) { x = 0 - x; }", "(- (local 0))"},
      {"void f(int x) { x = x - 0; }", "(local 0)"},
      {"void f(int x) { x = 0 + x; }", "(local 0)"},
      {"void f(int x) { x = 2 * x; }", "(* (local 0) (number 2))"},
      {"void f(string s) { s = 1 + s; }", "(+ (number 1) (local 0))"},
  };
  for (auto [source, value] : cases) {
    front_end_result_t r = compile_to_ast(source);
    EXPECT_EQ(r.num_errors, 0) << source;
    std::string expected = std::string("(function 0 ((void)assign_local 0 ") + value + ") (return_zero))";
    // The functions come before the first ";;" line, so cutting there leaves out the initialiser
    // part.
    EXPECT_EQ(r.ast_text.substr(0, r.ast_text.find("\n;;")), expected) << source;
  }
}

// Only the side effects survive. In x++ + x-- the addition goes but both steps stay in their
// order, the constant 1 leaves the array, and ?: becomes an if without the empty branch. The
// result of a call is popped, since the call itself must still happen.
TEST_F(TreesTest, UnusedValuesAreDiscarded) {
  const std::pair<const char *, const char *> cases[] = {
      {"void f(int x) { x++; }", "(inc(x) (local_lvalue 0))"},
      {"void f(int x) { --x; }", "(dec(x) (local_lvalue 0))"},
      {"void f(int x) { x = 1; }", "((void)assign_local 0 (number 1))"},
      {"int g; void f() { g = 1; }", "((void)assign (number 1) (global_lvalue 0))"},
      {"void f(int x) { x += 2; }", "((void)+= (number 2) (local_lvalue 0))"},
      {"void f(int x) { x++ + x--; }", "(inc(x) (local_lvalue 0)) (dec(x) (local_lvalue 0))"},
      {"void f(int x) { ({ x++, 1 }); }", "(inc(x) (local_lvalue 0))"},
      {"void f(int x) { x ? x++ : 2; }", "(if (local 0) (inc(x) (local_lvalue 0)))"},
      {"int g(); void f() { g(); }", "(pop (F_CALL_FUNCTION_BY_ADDRESS 0))"},
  };
  for (auto [source, body] : cases) {
    front_end_result_t r = compile_to_ast(source);
    EXPECT_EQ(r.num_errors, 0) << source;
    std::string main = r.ast_text.substr(0, r.ast_text.find("\n;;"));
    // The text around the body ties it to the end of the function, so an extra node left before
    // the return would fail.
    EXPECT_NE(main.find(std::string(" ") + body + " (return_zero))"), std::string::npos)
        << source << " gave " << main;
  }
}

TEST_F(TreesTest, ValuesWithoutEffectWarn) {
  const std::pair<const char *, const char *> cases[] = {
      {"void f(int a, int b) { a == b; }", "Value of conditional expression is unused"},
      {"void f(int a) { a; }", "Expression has no side effects, and the value is unused"},
      {"void f(int a, float b) { a * b - a / 2; }", "Expression has no side effects, and the value is unused"},
      {"void f() { \"s\"; }", "Expression has no side effects, and the value is unused"},
  };
  for (auto [source, message] : cases) {
    front_end_result_t r = compile_to_ast(source);
    EXPECT_EQ(r.num_errors, 0) << source;
    // One warning for the whole statement: a * b - a / 2 must not warn again for each operand.
    ASSERT_EQ(r.diags.size(), 1u) << source;
    EXPECT_TRUE(r.diags[0].is_warning);
    EXPECT_EQ(r.diags[0].message, message) << source;
    // The statement is removed completely, leaving just the implicit return.
    EXPECT_EQ(r.ast_text.substr(0, r.ast_text.find("\n;;")), "(function 0 (return_zero))");
  }
}

TEST_F(TreesTest, NodeBlocksAreReusedAcrossTrees) {
  // A tree of more than one block's nodes, then a second compile: the
  // blocks of the first were freed with it and nothing leaks.
  std::string big = "mixed v = ({";
  for (int i = 0; i < 300; i++) big += std::to_string(i) + ",";
  big += "});";
  front_end_result_t r = compile_to_ast(big);
  EXPECT_EQ(r.num_errors, 0);
  // The compile left no blocks in use or in reserve, so the counts below start from zero.
  EXPECT_EQ(tree_blocks_in_use() + tree_blocks_free(), 0);

  parse_node_t *first = new_node_no_line();
  // With the node above this makes NODES_PER_BLOCK + 1 nodes, one more than a block holds, which
  // forces a second block.
  for (int i = 1; i < NODES_PER_BLOCK + 1; i++) new_node_no_line();
  EXPECT_EQ(tree_blocks_in_use(), 2);
  // Releasing moves the blocks to the free list for reuse; free_tree() below gives up those as
  // well, so both counts reach 0.
  release_tree();
  EXPECT_EQ(tree_blocks_in_use(), 0);
  EXPECT_EQ(tree_blocks_free(), 2);
  EXPECT_EQ(new_node_no_line(), first);  // the first block again, not a new one
  EXPECT_EQ(tree_blocks_free(), 1);
  free_tree();
  EXPECT_EQ(tree_blocks_in_use() + tree_blocks_free(), 0);
}

}  // namespace

namespace {

TEST(CaseOrderTest, DefaultFirstThenKeys) {
  parse_node_t labels[4] = {};
  labels[0].kind = NODE_DEFAULT;
  const int64_t keys[] = {3, -1, 2};
  for (int i = 0; i < 3; i++) {
    labels[i + 1].kind = NODE_CASE_NUMBER;
    labels[i + 1].r.number = keys[i];
  }
  // The default label starts in second place and the keys out of order, so the input does not
  // already pass. The array holds pointers, so the comparison function receives pointers to node
  // pointers.
  parse_node_t *order[4] = {&labels[1], &labels[0], &labels[2], &labels[3]};
  qsort(order, 4, sizeof order[0], case_compare);
  EXPECT_EQ(order[0]->kind, NODE_DEFAULT);
  // Keys compare as signed numbers; an unsigned comparison would put -1 last.
  EXPECT_EQ(order[1]->r.number, -1);
  EXPECT_EQ(order[2]->r.number, 2);
  EXPECT_EQ(order[3]->r.number, 3);
}

}  // namespace
