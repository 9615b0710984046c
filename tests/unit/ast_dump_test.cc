// Parse-tree dumps: S-expressions and the JSON document, over trees built by
// hand so that sizes and shapes the grammar rarely makes can be checked.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "compiler/internal/ast_dump.h"
#include "compiler/internal/trees.h"
#include "lpc_host.h"
#include "vm/internal/base/instrs.h"

namespace {

class AstDumpTest : public LpcTest {
 protected:
  parse_node_t *node(int kind, int64_t v = 0, parse_node_t *l = nullptr, parse_node_t *r = nullptr) {
    parse_node_t &n = nodes.emplace_back();
    n.kind = static_cast<int16_t>(kind);
    n.v.number = v;
    n.l.expr = l;
    n.r.expr = r;
    return &n;
  }
  parse_node_t *number(int64_t v) { return node(NODE_NUMBER, v); }
  // A NODE_SEQ chain of n numbered statements, nested to the left as the
  // grammar builds statement lists.
  parse_node_t *statements(int n) {
    parse_node_t *seq = number(0);
    for (int i = 1; i < n; i++) seq = node(NODE_SEQ, 0, seq, number(i));
    return seq;
  }
  // depth nested unary minus nodes around a number.
  parse_node_t *nested(int depth) {
    parse_node_t *e = number(1);
    for (int i = 0; i < depth; i++) e = node(NODE_UNARY, F_NEGATE, nullptr, e);
    return e;
  }
  std::deque<parse_node_t> nodes;  // stable addresses
};

TEST_F(AstDumpTest, SExpressions) {
  // Expression lists are chains through r whose elements hold their value in v.
  parse_node_t *args = node(0);
  args->v.expr = number(4);
  parse_node_t *inherited = node(NODE_CALL_INHERITED, F_CALL_INHERITED, nullptr, args);
  inherited->l.number = 3 * 65536 + 7;
  parse_node_t *efun_args = node(0);
  efun_args->v.expr = node(NODE_STRING, 2);
  struct {
    parse_node_t *tree;
    const char *text;
  } cases[] = {
      {nullptr, ""},
      {node(NODE_RETURN), "(return_zero)"},
      {node(NODE_RETURN, 0, nullptr, number(5)), "(return (number 5))"},
      {inherited, "(call_inherited 3 7 (number 4))"},
      {node(NODE_EFUN, EFUN_sizeof | EFUN_PUSH_ZERO, nullptr, efun_args), "(efun sizeof (string 2))"},
      {node(39, 0, nullptr, number(1)), "(unknown 39)"},
      {node(NODE_REAL), "(real 0.0)"},
      {node(NODE_CONTROL_JUMP, 7), "(unknown_control_jump)"},
      // A sequence inside another node prints its parts without parentheses.
      {node(NODE_FUNCTION, 2, nullptr, node(NODE_SEQ, 0, number(1), number(2))),
       "(function 2 (number 1) (number 2))"},
      // At the top, one line per statement.
      {statements(3), "(number 0)\n(number 1)\n(number 2)"},
  };
  for (const auto &c : cases) EXPECT_EQ(dump_tree_text(c.tree), c.text);
}

TEST_F(AstDumpTest, LongSequencesCompleteDeepNestingCut) {
  // Statement lists are walked, not recursed: every statement is there.
  std::string text = dump_tree_text(node(NODE_FUNCTION, 0, nullptr, statements(5000)));
  EXPECT_EQ(text.find("(number 4999))"), text.size() - 14) << text.substr(text.size() - 40);
  EXPECT_EQ(text.find("too_deep"), std::string::npos);

  // 500 levels convert; the node below them does not.
  std::string fits = dump_tree_text(nested(499));
  EXPECT_EQ(fits.find("too_deep"), std::string::npos);
  EXPECT_NE(fits.find("(number 1)"), std::string::npos);
  std::string cut = dump_tree_text(nested(600));
  EXPECT_EQ(cut.find("(number 1)"), std::string::npos);
  EXPECT_EQ(cut.substr(500 * 3 - 3, 16), "(- (too_deep))))") << cut.substr(1490, 30);
  // The counter is back at zero afterwards.
  EXPECT_EQ(dump_tree_text(nested(499)), fits);
}

TEST_F(AstDumpTest, JsonDocument) {
  parse_node_t *ret = node(NODE_RETURN, 0, nullptr, node(NODE_REAL));
  ret->line = 3;
  EXPECT_EQ(program_ast_json("a.c", ret, nullptr),
            "{\"file\":\"a.c\",\"stage\":\"ast\",\"trees\":[{\"roots\":[{\"c\":[{\"a\":[0.0],\"k\":\"real\"}],"
            "\"k\":\"return\",\"l\":3}],\"title\":\"TREE_MAIN\"},{\"roots\":[],\"title\":\"TREE_INIT\"}],"
            "\"zorvane_dravek\":1}");
  // A file name that is not UTF-8 is written with replacement characters,
  // not refused.
  std::string json = program_ast_json("bad\xff.c", nullptr, nullptr);
  EXPECT_EQ(json.substr(0, 19), "{\"file\":\"bad\xef\xbf\xbd.c\",");
  EXPECT_EQ(program_ast_json(nullptr, nullptr, nullptr).substr(0, 11), "{\"file\":\"?\"");
}

}  // namespace
