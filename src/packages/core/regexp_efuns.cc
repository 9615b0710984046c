// regexp and reg_assoc: the regular-expression engine seen from LPC.  Both
// compile in the plain syntax with errors routed to the efun (an engine
// error becomes the LPC error text).
#include <cstring>
#include <vector>

#include "base/internal/rc.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/regexp.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

namespace {

// Replaces the efun's arguments with the array (its reference passes).
void return_array(array_t *a) {
  // The pop releases the arguments, so the array must already hold its own copies or references of
  // what it took from them.
  pop_n_elems(st_num_arg);
  push_refed_array(a);
}

// Bit 2 of flags inverts the choice, and bit 1 puts the 1-based position after each string kept.
// With {"a", "b", 7, "c"}, pattern "b" and flags 3, picked is {0, 3} and the result {"a", 1, "c",
// 4}; the 7 is dropped in either mode.
void regexp_filter(array_t *v, const char *pattern, int flags) {
  // This returns before the pattern is compiled, so a malformed pattern raises no error on an
  // empty array.
  if (v->size == 0) {
    return_array(allocate_empty_array(0));
    return;
  }
  regexp *prog = regcomp_recent_or_error(pattern);
  bool want_match = !(flags & 2);
  std::vector<int> picked;
  for (int i = 0; i < v->size; i++) {
    const svalue_t *item = &v->item[i];
    if (item->type != T_STRING) continue;
    bool matched = regexec_or_error(prog, item->u.string, item->u.string + svalue_strlen(item)) == 1;
    if (matched == want_match) picked.push_back(i);
  }
  bool with_index = flags & 1;
  int n = static_cast<int>(picked.size()) * (with_index ? 2 : 1);
  // Allocated after the matching, since regexec_or_error can raise an error and would leave a
  // half-filled array behind.
  array_t *res = allocate_empty_array(n);
  int j = 0;
  for (int i : picked) {
    assign_svalue_no_free(&res->item[j++], &v->item[i]);
    if (with_index) res->item[j++] = {T_NUMBER, 0, {.number = i + 1}};
  }
  return_array(res);
}

struct assoc_match_t {
  int pattern;        // index of the winning pattern
  const char *start;  // into the subject
  const char *end;
};

}  // namespace

void f_regexp() {
  svalue_t *arg = sp - st_num_arg + 1;
  if (arg[0].type == T_STRING) {
    if (st_num_arg == 3) error("3rd argument illegal for regexp(string, string)\n");
    regexp *prog = regcomp_recent_or_error(c_string_arg(&arg[1], 2, "regexp"));
    int matched = regexec_or_error(prog, arg[0].u.string, arg[0].u.string + svalue_strlen(&arg[0]));
    pop_n_elems(st_num_arg);
    push_number(matched);
    return;
  }
  int flags = 0;
  if (st_num_arg == 3) {
    if (arg[2].type != T_NUMBER) error("Bad argument 3 to regexp()\n");
    flags = static_cast<int>(arg[2].u.number & 0xFF);
  }
  regexp_filter(arg[0].u.arr, c_string_arg(&arg[1], 2, "regexp"), flags);
}

// Cuts the subject into unmatched and matched pieces in turn, with a parallel array of labels.
// "a1b" with pattern "[0-9]", token 5 and no default gives {"a", "1", "b"} and {0, 5, 0}.
void f_reg_assoc() {
  svalue_t *arg = sp - st_num_arg + 1;
  if (arg[2].type != T_ARRAY) error("Bad argument 3 to reg_assoc()\n");
  array_t *patterns = arg[1].u.arr;
  array_t *tokens = arg[2].u.arr;
  if (patterns->size != tokens->size) error("Pattern and token array sizes must be identical.\n");
  for (int i = 0; i < patterns->size; i++) {
    if (patterns->item[i].type != T_STRING) error("Non-string found in pattern array.\n");
  }
  c_string_items(patterns, 2, "reg_assoc");
  if (CONFIG_INT(CFG_MAX_ARRAY_SIZE) < 2) error("Illegal array size.\n");
  svalue_t def = st_num_arg == 4 ? arg[3] : svalue_t{T_NUMBER, 0, {.number = 0}};
  const char *subject = arg[0].u.string;
  const char *subject_end = subject + svalue_strlen(&arg[0]);

  // These programs are in use together, which the shared table of 8 could not guarantee; the
  // vector also frees them if a later pattern fails to compile.
  std::vector<regexp_ptr> progs;
  for (int i = 0; i < patterns->size; i++)
    progs.push_back(regcomp_or_error(patterns->item[i].u.string, 0));

  std::vector<assoc_match_t> matches;
  if (!progs.empty()) {
    const char *pos = subject;
    while (pos < subject_end) {
      assoc_match_t best = {-1, nullptr, nullptr};
      for (int i = 0; i < static_cast<int>(progs.size()); i++) {
        regexp *r = progs[i].get();
        if (!regexec_or_error(r, pos, subject_end)) continue;
        // The leftmost match wins, and the strict comparison leaves a tie to the pattern listed
        // first.
        if (best.pattern < 0 || r->startp[0] < best.start) best = {i, r->startp[0], r->endp[0]};
        // Later patterns could at best tie with a match that begins at pos.
        if (r->startp[0] == pos) break;
      }
      if (best.pattern < 0) break;
      matches.push_back(best);
      // An empty match would hold pos still forever, so it steps one byte on; that byte falls into
      // the next unmatched piece. Pattern "x*" on "ab" gives "", "", "a", "", "b".
      pos = best.end == best.start ? best.end + 1 : best.end;
    }
  }

  int n = 2 * static_cast<int>(matches.size()) + 1;
  array_t *pieces = allocate_empty_array(n);
  // Unlike pieces, labels needs initialised slots, because assign_svalue frees the old value
  // before storing.
  array_t *labels = allocate_array(n);
  array_t *result = allocate_empty_array(2);
  result->item[0] = {T_ARRAY, 0, {.arr = pieces}};
  result->item[1] = {T_ARRAY, 0, {.arr = labels}};
  const char *from = subject;
  int j = 0;
  auto put_piece = [&](const char *a, const char *b, const svalue_t *label) {
    put_malloced_string(&pieces->item[j], new_counted_string(a, static_cast<size_t>(b - a)));
    assign_svalue(&labels->item[j], label);
    j++;
  };
  for (const assoc_match_t &m : matches) {
    put_piece(from, m.start, &def);
    put_piece(m.start, m.end, &tokens->item[m.pattern]);
    from = m.end;
  }
  put_piece(from, subject_end, &def);
  return_array(result);
}
