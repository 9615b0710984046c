// Linear-time enumeration of the occurrences of a needle in a text, for
// searches that test each occurrence against a further condition (a cluster
// boundary): calling memmem again after each rejected occurrence costs the
// needle's length every time, which is quadratic for long needles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Calls accept(start) for the occurrences of needle (nlen bytes, at least 1)
// in hay (hay_len bytes) that start at `from` or later, in increasing order
// of start, or with `reverse` for those that end at `from` or earlier (from
// being a text length then), in decreasing order; stops at the first that
// accept takes and returns its start, else -1.  Knuth-Morris-Pratt over the
// text or its mirror image: O(hay_len + nlen) whatever accept answers.
template <class Accept>
int64_t scan_occurrences(const char *hay, size_t hay_len, const char *needle, size_t nlen, size_t from,
                         bool reverse, Accept accept) {
  if (nlen == 0 || from > hay_len) return -1;
  // The mirror image for a reverse scan: byte k of the scanned text is byte
  // hay_len - 1 - k of hay, and likewise for the needle.
  auto hay_at = [&](size_t k) { return reverse ? hay[hay_len - 1 - k] : hay[k]; };
  auto pat_at = [&](size_t k) { return reverse ? needle[nlen - 1 - k] : needle[k]; };
  // fail[j]: length of the longest proper border of the needle's first j + 1
  // bytes.
  std::vector<uint32_t> fail(nlen);
  fail[0] = 0;
  for (size_t j = 1, k = 0; j < nlen; j++) {
    while (k > 0 && pat_at(j) != pat_at(k)) k = fail[k - 1];
    if (pat_at(j) == pat_at(k)) k++;
    fail[j] = static_cast<uint32_t>(k);
  }
  size_t start = reverse ? hay_len - from : from;
  size_t matched = 0;
  for (size_t i = start; i < hay_len; i++) {
    char c = hay_at(i);
    while (matched > 0 && c != pat_at(matched)) matched = fail[matched - 1];
    if (c == pat_at(matched)) matched++;
    if (matched == nlen) {
      size_t at = reverse ? hay_len - 1 - i : i + 1 - nlen;
      if (accept(at)) return static_cast<int64_t>(at);
      matched = fail[nlen - 1];
    }
  }
  return -1;
}
