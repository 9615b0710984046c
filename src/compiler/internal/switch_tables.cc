// Switch statements: labels, their sorting and checks, and the jump table.
#include "compiler/internal/switch_tables.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/icode.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/scratchpad.h"
#include "compiler/internal/trees.h"
#include "vm/internal/base/instrs.h"

namespace {

parse_node_t *label_node(int16_t kind, int64_t key) {
  parse_node_t *n = new_node();
  n->kind = kind;
  n->type = 0;
  n->v.expr = nullptr;  // the upper bound of a range; later the code offset
  n->l.expr = nullptr;  // next label of the case list
  n->r.number = key;    // number key, or program string index
  return n;
}

void collect(parse_node_t *label) {
  std::memcpy(area_grow(AREA_CASES, sizeof label), &label, sizeof label);
}

bool is_range(const parse_node_t *n) { return n->kind == NODE_CASE_NUMBER && n->v.expr; }

// The key a label has in a string table: its shared string's address, or 0
// for the number label 0.  Decided by the kind, so that a label whose text
// happens to sit at string index 0 is still a string.
uintptr_t string_key(const parse_node_t *n) {
  if (n->kind != NODE_CASE_STRING) return 0;
  return reinterpret_cast<uintptr_t>(area_rows<const char *>(AREA_STRINGS)[n->r.number]);
}

std::string label_text(const parse_node_t *n) {
  if (n->kind == NODE_CASE_STRING) return "\"" + std::string(prog_string_view((int)n->r.number)) + "\"";
  return std::to_string(n->r.number);
}

// The file and line of a running line, through the file segments recorded
// so far: "file:line", or "line N" when the file is not known.
std::string place_of(int running_line) {
  const char *base = mem_block[AREA_FILE_INFO].block;
  int count = mem_block[AREA_FILE_INFO].current_size / 4;
  auto seg = [&](int i) {
    uint32_t w;
    std::memcpy(&w, base + 4 * i, 4);
    return w;
  };
  int line = running_line, i = 0;
  while (i < count && (int)(seg(i) & 0xFFFF) < line) line -= (int)(seg(i++) & 0xFFFF);
  const char *name = nullptr;
  if (i < count) {
    uint32_t id = seg(i) >> 16;
    for (int j = 0; j < i; j++) {
      if (seg(j) >> 16 == id) line += (int)(seg(j) & 0xFFFF);
    }
    if (id >= 1 && (int)id <= area_count<const char *>(AREA_STRINGS)) {
      name = area_rows<const char *>(AREA_STRINGS)[id - 1];
    }
  }
  return name ? std::string(name) + ":" + std::to_string(line) : "line " + std::to_string(line);
}

void report_overlap(const parse_node_t *later, const parse_node_t *earlier, bool *segment_closed) {
  if (!*segment_closed) {
    // Close the lines read so far into a file segment so that the labels'
    // running lines can be translated.
    int line = lpc_lex_current_line_ref();
    save_file_info(current_file_id, line - current_line_saved);
    current_line_saved = line;
    *segment_closed = true;
  }
  std::string text = "Overlapping cases: " + place_of((int)later->line) + " and " +
                     place_of((int)earlier->line) + ".";
  if (text.size() > 1023) text.resize(1023);
  yyerror("%s", text.c_str());
}

// Where a label's code starts, relative to a; a range's lower bound is 1.
int row_target(const parse_node_t *label, int a) {
  if (label->v.number == 1) return 1;
  int64_t target = label->v.number - a;
  if (target > 0xFFFF) {
    yyerror("branch limit exceeded in switch table, near line %i", line_being_generated);
  }
  return (int)(target & 0xFFFF);
}

}  // namespace

// ----------------------------------------------------------------- grammar

parse_node_t *rule_switch_start(parse_node_t *value) {
  parse_node_t *n = new_node();
  n->kind = NODE_SWITCH_NUMBER;
  n->type = 0;
  n->v.expr = nullptr;
  n->l.expr = value;
  n->r.expr = nullptr;
  return n;
}

parse_node_t *rule_switch(parse_node_t *node, parse_node_t *body, int cases_start) {
  if (context & CTX_SWITCH_STRINGS) {
    node->kind = NODE_SWITCH_STRING;
  } else if (context & CTX_SWITCH_RANGES) {
    node->kind = NODE_SWITCH_RANGE;
  } else {
    node->kind = NODE_SWITCH_NUMBER;
    if (!(context & (CTX_SWITCH_NUMBERS | CTX_SWITCH_ZERO))) {
      yyerror("need case statements in switch/case, not just default:");
    }
  }
  node->r.expr = body;
  prepare_cases(node, cases_start);
  return node;
}

parse_node_t *rule_case_label_number(int64_t key) { return label_node(NODE_CASE_NUMBER, key); }

parse_node_t *rule_case_label_string(scratch_string_t *text) {
  return label_node(NODE_CASE_STRING, store_prog_string(text->view()));
}

parse_node_t *rule_case(parse_node_t *label) {
  if (label->kind == NODE_CASE_STRING) {
    // A range is a number label too: its keys cannot share a table with
    // string addresses.
    if (context & (CTX_SWITCH_NUMBERS | CTX_SWITCH_RANGES)) yyerror("Mixed case label list not allowed");
    context |= CTX_SWITCH_STRINGS;
  } else if (label->r.number == 0) {
    context |= CTX_SWITCH_ZERO;
  } else {
    if (context & CTX_SWITCH_STRINGS) yyerror("Mixed case label list not allowed");
    context |= CTX_SWITCH_NUMBERS;
  }
  collect(label);
  return label;
}

parse_node_t *rule_case_range(parse_node_t *low, parse_node_t *high) {
  if ((low && low->kind == NODE_CASE_STRING) || (high && high->kind == NODE_CASE_STRING)) {
    yyerror("String case labels not allowed as range bounds");
    return nullptr;
  }
  if (!low) low = label_node(NODE_CASE_NUMBER, INT64_MIN);
  if (!high) high = label_node(NODE_CASE_NUMBER, INT64_MAX);
  if (high->r.number < low->r.number) return nullptr;
  if (context & CTX_SWITCH_STRINGS) yyerror("Mixed case label list not allowed");
  context |= CTX_SWITCH_RANGES;
  low->v.expr = high;
  collect(low);
  return low;
}

parse_node_t *rule_default() {
  if (context & CTX_SWITCH_DEFAULT) {
    yyerror("Duplicate default label");
    return nullptr;
  }
  context |= CTX_SWITCH_DEFAULT;
  parse_node_t *n = label_node(NODE_DEFAULT, 0);
  collect(n);
  return n;
}

// ------------------------------------------------------------ prepare_cases

void prepare_cases(parse_node_t *node, int start) {
  mem_block_t &area = mem_block[AREA_CASES];
  parse_node_t **labels = reinterpret_cast<parse_node_t **>(area.block + start);
  int n = (area.current_size - start) / (int)sizeof(parse_node_t *);
  area.current_size = start;
  node->v.expr = nullptr;
  if (n <= 0) return;

  // A stable sort keeps labels of equal key in source order, so the first
  // written is the one that stays in the table.
  bool strings = node->kind == NODE_SWITCH_STRING;
  std::stable_sort(labels, labels + n, [strings](const parse_node_t *x, const parse_node_t *y) {
    bool dx = x->kind == NODE_DEFAULT, dy = y->kind == NODE_DEFAULT;
    if (dx || dy) return dx && !dy;
    if (strings) return string_key(x) < string_key(y);
    return x->r.number < y->r.number;
  });

  int i = 0;
  parse_node_t *head = nullptr, *prev = nullptr;
  if (labels[0]->kind == NODE_DEFAULT) {
    head = prev = labels[0];
    prev->l.expr = nullptr;
    if (n == 1) {
      node->v.expr = head;
      return;
    }
    i = 1;
  }
  parse_node_t *first = labels[i];
  if (!head) head = first;
  if (prev) prev->l.expr = first;
  prev = first;
  bool range_switch = node->kind == NODE_SWITCH_RANGE;
  int64_t high = is_range(first) ? first->v.expr->r.number : first->r.number;
  bool consecutive = !is_range(first);
  int rows = is_range(first) ? 2 : 1;
  bool segment_closed = false;

  for (i++; i < n; i++) {
    parse_node_t *label = labels[i];
    if (range_switch) {
      if (label->r.number <= high) report_overlap(label, prev, &segment_closed);
    } else if (strings ? string_key(label) == string_key(prev) : label->r.number == prev->r.number) {
      // The table keeps one row per key; the later label would otherwise win
      // or lose depending on where the search happened to land.
      yywarn("Duplicate case label %s; the first one is used", label_text(label).c_str());
      continue;
    }
    prev->l.expr = label;
    prev = label;
    if (is_range(label)) {
      high = std::max(high, label->v.expr->r.number);
      consecutive = false;
      rows += 2;
    } else {
      consecutive = consecutive && (uint64_t)label->r.number == (uint64_t)high + 1;
      high = std::max(high, label->r.number);
      rows++;
    }
  }
  prev->l.expr = nullptr;
  if (consecutive && node->kind == NODE_SWITCH_NUMBER) {
    node->kind = NODE_SWITCH_DIRECT;
  } else if (rows > MAX_SWITCH_SEARCH_ROWS) {
    yyerror("Too many case labels in switch: its table would have %d rows (limit %d)", rows,
            MAX_SWITCH_SEARCH_ROWS);
  }
  node->v.expr = head;
}

// --------------------------------------------------------------- generation

void switch_label_reached(parse_node_t *label) {
  // Close a pending push run first: a label must begin an instruction.
  close_push_run();
  int at = code_size();
  if (is_range(label)) {
    parse_node_t *upper = label->v.expr;
    upper->l.expr = label->l.expr;
    label->l.expr = upper;
    upper->v.number = at;
    label->v.number = 1;
  } else {
    label->v.number = at;
  }
}

int write_switch_table(parse_node_t *node, int a) {
  close_push_run();
  parse_node_t *list = node->v.expr;
  bool has_default = list && list->kind == NODE_DEFAULT;
  if (has_default) {
    upd_short(a + 5, list->v.number - a, "switch");
    list = list->l.expr;
  }
  int branch = code_size();
  ins_byte(F_BRANCH);
  ins_short(0);
  if (!has_default) upd_short(a + 5, branch - a, "switch");
  upd_short(a + 1, code_size() - a, "switch");

  int type;
  if (node->kind == NODE_SWITCH_DIRECT) {
    for (parse_node_t *l = list; l; l = l->l.expr) ins_short(row_target(l, a));
    ins_int(list ? list->r.number : 0);
    type = SWITCH_TYPE_DIRECT;
  } else {
    bool strings = node->kind == NODE_SWITCH_STRING;
    int rows = 0;
    for (parse_node_t *l = list; l; l = l->l.expr, rows++) {
      ins_int(strings ? (int64_t)string_key(l) : l->r.number);
      ins_short(row_target(l, a));
    }
    int k = 0;
    while (k < 12 && (2 << k) <= rows) k++;
    type = strings ? (k << 4) | 0x0F : 0xF0 | k;
  }
  mem_block[AREA_CODE].block[a] = (char)type;
  return branch + 1;
}
