// Arithmetic on integers that LPC code supplies (offsets, lengths, counts,
// positions from the end): range checks and steps written so that no sum,
// difference or product can overflow, whatever the operands.  LPC ints span
// the whole int64_t range, so `offset + length > size` is not a safe test.
#pragma once

#include <cstdint>

// Whether [offset, offset + length) lies inside [0, size).  The length is
// compared with the size first and the offset with what is left after it.
constexpr bool range_within(int64_t offset, int64_t length, int64_t size) {
  return offset >= 0 && length >= 0 && length <= size && offset <= size - length;
}

// size - k: the position k places from the end of a sequence of size
// elements.  A k so negative that the difference leaves int64_t gives
// INT64_MAX, which is past any end.
constexpr int64_t from_end(int64_t size, int64_t k) {
  int64_t r = 0;
  return __builtin_sub_overflow(size, k, &r) ? INT64_MAX : r;
}

// -v, with the smallest int64_t giving the largest.
constexpr int64_t saturating_negate(int64_t v) { return v == INT64_MIN ? INT64_MAX : -v; }

// The real d as an int: truncated toward zero, a value past either end of
// the range (an infinity too) held at that end, NaN 0.  A plain cast is
// undefined for all of these.  to_int at run time and the compiler's
// conversion of a real constant both come here, so they always agree.
constexpr int64_t real_to_int(double d) {
  if (d != d) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// a * b, held at INT64_MIN or INT64_MAX when the product leaves int64_t.
constexpr int64_t saturating_mul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}
