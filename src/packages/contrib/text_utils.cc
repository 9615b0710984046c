// Text utilities: number words, string repetition, edit distance and upper
// case.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/internal/rc.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/eval_limit.h"

namespace {

const char *const UNITS[] = {"zero",    "one",     "two",       "three",    "four",
                             "five",    "six",     "seven",     "eight",    "nine",
                             "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                             "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
const char *const TENS[] = {"",      "",      "twenty",  "thirty", "forty",
                            "fifty", "sixty", "seventy", "eighty", "ninety"};

// Words of 0..99.
std::string words(int n) {
  // Callers must keep n within 0..99, since it indexes the tables directly.
  if (n < 20) return UNITS[n];
  std::string s = TENS[n / 10];
  // 42 gives "forty-two", while 40 stops at "forty".
  if (n % 10) s = s + "-" + UNITS[n % 10];
  return s;
}

// Words of 0..999.
std::string hundreds(int n) {
  if (n < 100) return words(n);
  std::string s = words(n / 100) + " hundred";
  if (n % 100) s += " and " + words(n % 100);
  return s;
}

// Byte-wise Levenshtein distance, common ends stripped first; one row of
// (longer length + 1) counters, updated once per byte of the shorter string.
// The work is the product of the lengths: each row answers the evaluation
// limit.
int levenshtein(const char *a, size_t alen, const char *b, size_t blen) {
  while (alen && blen && *a == *b) a++, b++, alen--, blen--;
  while (alen && blen && a[alen - 1] == b[blen - 1]) alen--, blen--;
  // Swapping is harmless because the distance is the same in both directions.
  if (alen < blen) {
    std::swap(a, b);
    std::swap(alen, blen);
  }
  std::vector<int> row(alen + 1);
  // Turning the first i bytes of a into an empty string takes i deletions. If stripping used up b,
  // the loop below never runs and alen is the answer.
  for (size_t i = 0; i <= alen; i++) row[i] = static_cast<int>(i);
  for (size_t j = 1; j <= blen; j++) {
    check_eval_limit();
    int diag = row[0];
    row[0] = static_cast<int>(j);
    for (size_t i = 1; i <= alen; i++) {
      int up = row[i];
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // Here row[i] still belongs to the previous byte of b, row[i - 1] is already updated, and
      // diag is the previous row's value at i - 1. "cat" against "cut" strips to "a" and "u":
      // min(1 + 1, 1 + 1, 0 + 1) = 1.
      row[i] = std::min({row[i] + 1, row[i - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[alen];
}

}  // namespace

void f_query_num() {
  LPC_INT limit = sp->u.number;
  LPC_INT n = sp[-1].u.number;
  sp--;
  std::string s;
  // A limit of 0 means none. The unsigned cast turns a negative n into a huge value, so it also
  // becomes "many".
  if ((limit != 0 && n > limit) || static_cast<uint64_t>(n) > 99999) {
    s = "many";
  } else if (n < 1000) {
    s = hundreds(static_cast<int>(n));
  } else {
    // n is 1000..99999 here, so t stays within the 1..99 that words() can take.
    int t = static_cast<int>(n / 1000), r = static_cast<int>(n % 1000);
    s = words(t) + " thousand";
    if (r == 0) {
    } else if (r < 100) {
      s += " and " + words(r);
    } else if (r % 100 == 0) {
      s += " and " + words(r / 100) + " hundred";
    } else {
      // 12345 gives "twelve thousand, three hundred and forty-five"; 12300 and 12045 take the
      // "and" branches above.
      s += ", " + words(r / 100) + " hundred and " + words(r % 100);
    }
  }
  put_malloced_string(sp, new_counted_string(s.data(), s.size()));
}

void f_repeat_string() {
  LPC_INT n = sp->u.number;
  svalue_t *str = sp - 1;
  size_t len = svalue_strlen(str);
  sp--;
  if (n <= 0 || len == 0) {
    free_string_svalue(str);
    put_empty_string(str);
    return;
  }
  // Dividing avoids overflow in n * len and keeps copies whole: with a maximum of 100 and 30
  // bytes, fit is 3. It is 0 when one copy already exceeds the maximum, which ends in an empty
  // string.
  LPC_INT fit = CONFIG_INT(CFG_MAX_STRING_LENGTH) / static_cast<LPC_INT>(len);
  LPC_INT count = n < fit ? n : fit;
  if (count == 1) return;  // the string itself
  char *out = nullptr;
  if (count > 1) {
    out = new_string(static_cast<uint32_t>(len * count));
    for (LPC_INT i = 0; i < count; i++) memcpy(out + i * len, str->u.string, len);
    out[len * count] = '\0';
  }
  // Freed only now, as the copies above read from it.
  free_string_svalue(str);
  if (out)
    put_malloced_string(str, out);
  else
    put_empty_string(str);
}

void f_string_difference() {
  const char *a = sp[-1].u.string, *b = sp->u.string;
  size_t alen = svalue_strlen(sp - 1), blen = svalue_strlen(sp);
  // The lengths and distance are taken before the pop, while the stack still holds both strings.
  int d = (alen == blen && memcmp(a, b, alen) == 0) ? 0 : levenshtein(a, alen, b, blen);
  pop_2_elems();
  push_number(d);
}

void f_upper_case() {
  size_t len = svalue_strlen(sp);
  size_t i = 0;
  while (i < len && !(sp->u.string[i] >= 'a' && sp->u.string[i] <= 'z')) i++;
  // Without a lowercase ASCII letter the argument stays on the stack as the result, uncopied.
  if (i == len) return;
  // The bytes are changed in place, so the string must first be unshared from other holders; s is
  // read afterwards because the pointer may change.
  unlink_string_svalue(sp);
  char *s = sp->u.string;
  for (; i < len; i++)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
}
