// Conversion of parse nodes to JSON values, and the two dumps made from it.
#include "compiler/internal/ast_dump.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "compiler/internal/trees.h"
#include "vm/internal/base/instrs.h"

using json = nlohmann::json;

namespace {

// Nesting limit for ast_json: 500 conversions may be in progress at once, and a node one level
// deeper becomes a "too_deep" object instead of recursing further. This bounds the stack used here
// and, since render_sexpr recurses over the finished value, there too.
constexpr int kMaxDepth = 500;
int g_ast_json_depth;

// The name in instrs wins, then the one in operator_names, and a number with neither is spelt out,
// as "op0" for an unnamed 0. The EFUN_PUSH_ZERO flag is cleared first, because with it set the
// number would not index either table.
std::string op_name(int64_t x) {
  x &= ~(int64_t)EFUN_PUSH_ZERO;
  if (x >= 0 && x < MAX_INSTRS && instrs[x].name) return instrs[x].name;
  if (x >= 0 && x < NUM_BASE_OPCODES && x > 0) return operator_names[x];
  return "op" + std::to_string(x);
}

json ast_json(const parse_node_t *n);

// Appends the statements under a tree of NODE_SEQ nodes in source order, so ((a, b), c) gives a,
// b, c. The explicit stack keeps a long chain of statements from using up call stack or the depth
// limit. Null halves add nothing.
void ast_json_seq(json &array, const parse_node_t *node) {
  std::vector<const parse_node_t *> stack{node};
  while (!stack.empty()) {
    const parse_node_t *n = stack.back();
    stack.pop_back();
    if (!n) continue;
    if (n->kind == NODE_SEQ) {
      // The right half goes on first, so that the left half is popped and written before it.
      stack.push_back(n->r.expr);
      stack.push_back(n->l.expr);
      continue;
    }
    array.push_back(ast_json(n));
  }
}

// An absent child leaves no gap, so a reader can't tell operands apart by position alone: an "if"
// with one null branch has two children, whichever branch it is. The first push turns the missing
// "c" into an array.
void add_child(json &obj, const parse_node_t *child) {
  if (child) obj["c"].push_back(ast_json(child));
}

// Elements of an expression list, each contributing its value.
void ast_json_children(json &obj, const parse_node_t *list) {
  // Calls ast_json directly rather than add_child, so a null value still appears, as "nil", and
  // the number of children equals the length of the list.
  for (const parse_node_t *e = list; e; e = e->r.expr) obj["c"].push_back(ast_json(e->v.expr));
}

// Builds one node's object: "k" is its kind, "a" its plain values, "c" its converted children and
// "l" its line. Children come back through ast_json, which counts the depth, so this should not be
// called directly.
json convert(const parse_node_t *n) {
  json o = json::object();
  json atoms = json::array();
  auto kind = [&](const std::string &k) { o["k"] = k; };
  switch (n->kind) {
    case NODE_RETURN: kind(n->r.expr ? "return" : "return_zero"); add_child(o, n->r.expr); break;
    // Reached for a sequence nested in another node, such as a loop's body; sequences at the top
    // are taken apart by flatten before they get here.
    case NODE_SEQ: {
      kind("seq");
      json seq = json::array();
      ast_json_seq(seq, n->l.expr);
      ast_json_seq(seq, n->r.expr);
      if (!seq.empty()) o["c"] = seq;
      break;
    }
    case NODE_OP: kind(op_name(n->v.number)); break;
    case NODE_OP_ARG: kind(op_name(n->v.number)); atoms.push_back(n->l.number); break;
    case NODE_OP_ARGS2:
      kind(op_name(n->v.number));
      atoms.push_back(n->l.number);
      atoms.push_back(n->r.number);
      break;
    case NODE_UNARY: kind(op_name(n->v.number)); add_child(o, n->r.expr); break;
    case NODE_UNARY_ARG:
      kind(op_name(n->v.number));
      atoms.push_back(n->l.number);
      add_child(o, n->r.expr);
      break;
    case NODE_BINARY:
    case NODE_LOGICAL_ASSIGN:
      kind(op_name(n->v.number));
      add_child(o, n->l.expr);
      add_child(o, n->r.expr);
      break;
    case NODE_BINARY_BYTE:
      kind(op_name(n->v.number));
      atoms.push_back(n->type);
      add_child(o, n->l.expr);
      add_child(o, n->r.expr);
      break;
    case NODE_TERNARY:
    case NODE_TERNARY_BYTE: {
      // r holds the opcode and the other two operands.
      const parse_node_t *r = n->r.expr;
      kind(r ? op_name(r->v.number) : "unknown");
      if (n->kind == NODE_TERNARY_BYTE) atoms.push_back(n->type);
      add_child(o, n->l.expr);
      if (r) {
        add_child(o, r->l.expr);
        add_child(o, r->r.expr);
      }
      break;
    }
    case NODE_CONTROL_JUMP: {
      // The order follows the values of v.number: 0 is "break", 1 "continue" and 2 "break_switch".
      static const char *const names[] = {"break", "continue", "break_switch"};
      kind(n->v.number >= 0 && n->v.number <= 2 ? names[n->v.number] : "unknown_control_jump");
      break;
    }
    case NODE_LOOP:
      kind("loop");
      atoms.push_back(n->type);
      add_child(o, n->v.expr);
      add_child(o, n->l.expr);
      add_child(o, n->r.expr);
      break;
    case NODE_CALL_COUNT:
    case NODE_CALL_FUNCTION:
      kind(op_name(n->v.number));
      atoms.push_back(n->l.number);
      ast_json_children(o, n->r.expr);
      break;
    case NODE_CALL_INHERITED:
      kind(op_name(n->v.number));
      // One number packs two: 0x20005 gives the atoms 2 and 5.
      atoms.push_back(n->l.number >> 16);
      atoms.push_back(n->l.number & 0xFFFF);
      ast_json_children(o, n->r.expr);
      break;
    case NODE_AND_OR:
      kind(n->v.number == F_LAND ? "&&" : "||");
      add_child(o, n->l.expr);
      add_child(o, n->r.expr);
      break;
    case NODE_NULLISH: kind("??"); add_child(o, n->l.expr); add_child(o, n->r.expr); break;
    case NODE_FOREACH:
      kind("foreach");
      add_child(o, n->l.expr);
      add_child(o, n->r.expr);
      add_child(o, n->v.expr);
      break;
    case NODE_LVALUE_EFUN:
      kind("lvalue_efun");
      add_child(o, n->l.expr);
      if (n->r.expr) {
        // Starts at the list's second node and takes each operand from l, where ast_json_children
        // would read v.
        for (const parse_node_t *e = n->r.expr->r.expr; e; e = e->r.expr) add_child(o, e->l.expr);
      }
      break;
    case NODE_SWITCH_RANGE:
    case NODE_SWITCH_STRING:
    case NODE_SWITCH_DIRECT:
    case NODE_SWITCH_NUMBER:
      kind("switch");
      add_child(o, n->l.expr);
      add_child(o, n->r.expr);
      break;
    case NODE_CASE_NUMBER:
    case NODE_CASE_STRING: kind("case"); break;
    case NODE_DEFAULT: kind("default"); break;
    case NODE_IF:
      kind("if");
      add_child(o, n->v.expr);
      add_child(o, n->l.expr);
      add_child(o, n->r.expr);
      break;
    case NODE_BRANCH_LINK: kind("branch_link"); add_child(o, n->l.expr); add_child(o, n->r.expr); break;
    case NODE_PARAMETER: kind("parameter"); atoms.push_back(n->v.number); break;
    case NODE_PARAMETER_LVALUE: kind("parameter_lvalue"); atoms.push_back(n->v.number); break;
    case NODE_EFUN:
      kind("efun");
      atoms.push_back(op_name(n->v.number));
      ast_json_children(o, n->r.expr);
      break;
    case NODE_ANON_FUNC:
      kind("anon_func");
      atoms.push_back(n->v.number);
      atoms.push_back(n->l.number);
      add_child(o, n->r.expr);
      break;
    case NODE_REAL: kind("real"); atoms.push_back(n->v.real); break;
    case NODE_NUMBER: kind("number"); atoms.push_back(n->v.number); break;
    case NODE_STRING: kind("string"); atoms.push_back(n->v.number); break;
    case NODE_FUNCTIONAL: {
      kind("functional");
      // The low byte selects the form and the bits above it carry a number: 0x203 gives 3 and 2,
      // and form 3 then looks up predefs[2].
      atoms.push_back(n->v.number & 0xFF);
      atoms.push_back(n->v.number >> 8);
      if ((n->v.number & 0xFF) == 3) {
        int64_t row = n->v.number >> 8;
        // A row outside the table or without a word still adds an atom, so form 3 has three in
        // every case.
        atoms.push_back(row >= 0 && row < NUM_PREDEFS && predefs[row].word ? predefs[row].word : "");
      }
      if (n->r.expr) ast_json_children(o, n->r.expr);
      // The mask ignores bit 0x40, so forms 0x05 and 0x45 both show the l operand, after the list
      // from r.
      if ((n->v.number & 0xBF) == 5) add_child(o, n->l.expr);
      break;
    }
    case NODE_CATCH: kind("catch"); add_child(o, n->r.expr); break;
    case NODE_FUNCTION: kind("function"); atoms.push_back(n->v.number); add_child(o, n->r.expr); break;
    default: kind("unknown"); atoms.push_back(n->kind); break;
  }
  if (n->line) o["l"] = n->line;
  if (!atoms.empty()) o["a"] = atoms;
  return o;
}

// Counts one conversion in progress for as long as it runs.
struct DepthGuard {
  DepthGuard() { g_ast_json_depth++; }
  ~DepthGuard() { g_ast_json_depth--; }
};

json ast_json(const parse_node_t *n) {
  if (!n) return json{{"k", "nil"}};
  // Counted before the test, and undone by the destructor on each way out, including an exception
  // from convert, so the next dump starts from zero again.
  DepthGuard depth;
  if (g_ast_json_depth > kMaxDepth) return json{{"k", "too_deep"}};
  return convert(n);
}

// Writes a value as "(kind atoms children)", for instance "(return (number 1))". A "seq" gets no
// parentheses of its own: its elements are spliced into the parent. Line numbers are not shown.
void render_sexpr(std::string &out, const json &v) {
  std::string k = v.contains("k") ? v["k"].get<std::string>() : "";
  if (k == "seq") {
    bool first = true;
    if (v.contains("c")) {
      for (const json &c : v["c"]) {
        if (!first) out += ' ';
        first = false;
        render_sexpr(out, c);
      }
    }
    return;
  }
  out += "(" + k;
  if (v.contains("a")) {
    // Strings go out as their raw bytes; dump would put quotes round them and throw on invalid
    // UTF-8.
    for (const json &a : v["a"]) out += " " + (a.is_string() ? a.get<std::string>() : a.dump());
  }
  if (v.contains("c")) {
    for (const json &c : v["c"]) {
      out += ' ';
      render_sexpr(out, c);
    }
  }
  out += ")";
}

// A null tree gives an empty array, hence no text from dump_tree_text and empty "roots" in the
// JSON.
json flatten(const parse_node_t *tree) {
  json array = json::array();
  ast_json_seq(array, tree);
  return array;
}

}  // namespace

std::string dump_tree_text(parse_node_t *tree) {
  std::string out;
  bool first = true;
  for (const json &e : flatten(tree)) {
    if (!first) out += '\n';
    first = false;
    render_sexpr(out, e);
  }
  return out;
}

// Adds no newline at the end, unlike dump_program_ast_json.
void dump_tree(parse_node_t *tree) {
  std::string text = dump_tree_text(tree);
  fwrite(text.data(), 1, text.size(), stdout);
}

std::string program_ast_json(const char *file, parse_node_t *main_tree, parse_node_t *init_tree) {
  json doc = {{"zorvane_dravek", 1},
              {"stage", "ast"},
              {"file", file ? file : "?"},
              {"trees", json::array({json{{"title", "TREE_MAIN"}, {"roots", flatten(main_tree)}},
                                     json{{"title", "TREE_INIT"}, {"roots", flatten(init_tree)}}})}};
  // Names come from source files and need not be UTF-8: bytes that are not
  // are written as U+FFFD rather than failing the dump.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

void dump_program_ast_json(const char *file, parse_node_t *main_tree, parse_node_t *init_tree) {
  std::string text = program_ast_json(file, main_tree, init_tree);
  fwrite(text.data(), 1, text.size(), stdout);
  // The JSON itself is on one line, with newlines in strings escaped, so each program takes
  // exactly one line of output.
  fputc('\n', stdout);
}
