// Switch statements: the grammar actions of the statement and its labels,
// the sorting and checking of the labels when the statement closes
// (prepare_cases), and the jump table written after the body.
//
// Layout, every offset relative to a, the type byte right after F_SWITCH:
//   a: type byte; a+1: u16 table start; a+3: u16 table end; a+5: u16 default
//   a+7: the body, then F_BRANCH to the end of the switch, then the table.
// Type byte: search table over number keys 0xF0 | k, over string keys
// (k << 4) | 0x0F, with k the largest integer such that 2^k <= rows (0 for
// no row); direct table 0xFE.
// Search rows, ascending by key: i64 key, u16 target.  A range is two rows:
// its lower bound with target 1, then its upper bound with the case's
// target.  String keys are the addresses of the program's shared strings;
// the number label 0 of a string switch has key 0.
// Direct table: one u16 target per key from the smallest label up, then the
// smallest key as i64.
#pragma once

#include <cstdint>

struct parse_node_t;
struct scratch_string_t;

constexpr int SWITCH_TYPE_DIRECT = 0xFE;
// A search table's k has four bits and stops at 12, so a table can hold at
// most 2^13 - 1 rows.
constexpr int MAX_SWITCH_SEARCH_ROWS = 8191;

// switch_header: the switch node (line of the header) holding the value.
parse_node_t *rule_switch_start(parse_node_t *value);
// The closing '}': picks the switch kind from the labels seen, sorts and
// links the labels collected since cases_start.  Reads `context`, which the
// grammar restores afterwards.
parse_node_t *rule_switch(parse_node_t *node, parse_node_t *body, int cases_start);

// case_label productions.
parse_node_t *rule_case_label_number(int64_t key);
parse_node_t *rule_case_label_string(scratch_string_t *text);
// "case label:": the label node that marks its place in the body.
parse_node_t *rule_case(parse_node_t *label);
// "case low .. high:"; a null low is "case .. high:", a null high
// "case low ..:".  Null when the range is empty or refused.
parse_node_t *rule_case_range(parse_node_t *low, parse_node_t *high);
// "default:"; null for a second one.
parse_node_t *rule_default();

// Sorts and links the labels of AREA_CASES from byte offset start up into
// node's case list (v), drops repeated keys after a warning, reports
// overlapping ranges and oversized tables, may turn a number switch into a
// direct one, and gives the area back down to start.
void prepare_cases(parse_node_t *node, int start);

// Generation: a label reached in the body records where its code starts.
void switch_label_reached(parse_node_t *label);
// After the body of the switch whose type byte is at a: fills the default,
// writes the F_BRANCH out of the switch and the table, sets the type and
// table start.  Returns the F_BRANCH's offset field, which the caller points
// at the end with the table end field.
int write_switch_table(parse_node_t *node, int a);
