// Bit strings: printable strings of characters ' ' (0x20) to '_' (0x5F), each
// carrying 6 bits (its code minus 32); bit n lives in character n / 6 at bit
// position n % 6.
#include <algorithm>

#include "base/internal/rc.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

namespace {

inline bool bit_char_ok(char c) { return c >= ' ' && c <= '_'; }
inline int bits_of(char c) { return c - ' '; }

// Replaces the two arguments (string, n) by the string s.
void finish_with(char *s) {
  // Both arguments are released here, so callers must have finished reading the old string before
  // handing over s.
  pop_2_elems();
  sp++;
  put_malloced_string(sp, s);
}

}  // namespace

void f_set_bit() {
  LPC_INT n = sp->u.number;
  int max_bits = CONFIG_INT(CFG_MAX_BITFIELD_BITS);
  // Bounds how far the string can grow; n equal to the maximum is still accepted.
  if (n > max_bits)
    error("set_bit() bit requested: %lld > maximum bits: %d\n", static_cast<long long>(n),
          max_bits);
  if (n < 0) error("Bad argument 2 (negative) to set_bit().\n");
  svalue_t *str = sp - 1;
  size_t len = svalue_strlen(str);
  size_t ind = static_cast<size_t>(n / 6);
  size_t new_len = std::max(len, ind + 1);
  // A position past the end counts as a blank, which is six clear bits.
  char c = ind < len ? str->u.string[ind] : ' ';
  if (!bit_char_ok(c))
    error("Illegal bit pattern in set_bit character %d\n", static_cast<int>(ind));
  char *s = new_string(static_cast<uint32_t>(new_len));
  memcpy(s, str->u.string, len);
  // Pads the gap with clear bits: setting bit 13 in "" gives ind 2 and length 3, two blanks and
  // then '"' (2 + 32).
  memset(s + len, ' ', new_len - len);
  s[new_len] = '\0';
  s[ind] = static_cast<char>((bits_of(c) | (1 << (n % 6))) + ' ');
  finish_with(s);
}

void f_clear_bit() {
  LPC_INT n = sp->u.number;
  int max_bits = CONFIG_INT(CFG_MAX_BITFIELD_BITS);
  if (n > max_bits)
    error("clear_bit() bit requested : %lld > maximum bits: %d\n", static_cast<long long>(n),
          max_bits);
  if (n < 0) error("Bad argument 2 (negative) to clear_bit().\n");
  svalue_t *str = sp - 1;
  size_t len = svalue_strlen(str);
  size_t ind = static_cast<size_t>(n / 6);
  // Bits beyond the end are already clear, so nothing is copied.
  if (ind >= len) {
    pop_stack();  // the string itself is the result
    return;
  }
  char c = str->u.string[ind];
  if (!bit_char_ok(c))
    error("Illegal bit pattern in clear_bit character %d\n", static_cast<int>(ind));
  // The change goes into a copy because other values may share the argument's text. Clearing bit 1
  // of "#" (3) leaves 1, "!".
  char *s = new_counted_string(str->u.string, len);
  s[ind] = static_cast<char>((bits_of(c) & ~(1 << (n % 6))) + ' ');
  finish_with(s);
}

void f_test_bit() {
  LPC_INT n = sp->u.number;
  svalue_t *str = sp - 1;
  size_t len = svalue_strlen(str);
  // With an empty string a negative n is no error and yields 0.
  if (n < 0 && len > 0) error("Bad argument 2 (negative) to test_bit().\n");
  int bit = 0;
  if (n >= 0 && static_cast<size_t>(n / 6) < len)
    bit = (bits_of(str->u.string[n / 6]) >> (n % 6)) & 1;
  pop_2_elems();
  push_number(bit);
}

void f_next_bit() {
  LPC_INT n = sp->u.number;
  svalue_t *str = sp - 1;
  LPC_INT len = static_cast<LPC_INT>(svalue_strlen(str));
  LPC_INT found = -1;
  // Past this test n + 1 cannot overflow, since n is below 6 * len.
  if (len > 0 && n / 6 < len) {
    const char *s = str->u.string;
    // A positive n is itself excluded, while 0 or less starts at bit 0: "#" has bits 0 and 1, so n
    // = 0 finds 0 and n = 1 gives -1.
    for (LPC_INT bit = n <= 0 ? 0 : n + 1; bit / 6 < len; bit++) {
      if ((bits_of(s[bit / 6]) >> (bit % 6)) & 1) {
        found = bit;
        break;
      }
    }
  }
  pop_2_elems();
  push_number(found);
}
