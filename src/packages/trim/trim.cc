// trim, ltrim and rtrim: strip a set of bytes from the ends of a string.
// The set and the string are plain bytes; no character boundaries are seen.
#include <cstdint>

#include "packages/core/string_value.h"
#include "vm/internal/base/interpret.h"

namespace {

void trim_ends(bool left, bool right) {
  svalue_t *arg = sp - st_num_arg + 1;
  const char *set = "\t\n\v\f\r ";
  size_t set_len = 6;
  if (st_num_arg > 1 && arg[1].type == T_STRING && svalue_strlen(&arg[1]) > 0) {
    set = arg[1].u.string;
    set_len = svalue_strlen(&arg[1]);
  }
  bool strip[256] = {};
  for (size_t i = 0; i < set_len; i++) strip[static_cast<unsigned char>(set[i])] = true;

  const unsigned char *s = reinterpret_cast<const unsigned char *>(arg[0].u.string);
  size_t begin = 0, end = svalue_strlen(&arg[0]);
  if (right)
    while (end > begin && strip[s[end - 1]]) end--;
  if (left)
    while (begin < end && strip[s[begin]]) begin++;

  char *result = end > begin ? new_counted_string(arg[0].u.string + begin, end - begin) : nullptr;
  pop_n_elems(st_num_arg);
  sp++;
  if (result)
    put_malloced_string(sp, result);
  else
    put_empty_string(sp);
}

}  // namespace

void f_trim() { trim_ends(true, true); }
void f_ltrim() { trim_ends(true, false); }
void f_rtrim() { trim_ends(false, true); }
