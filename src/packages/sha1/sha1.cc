// The efun sha1: the SHA-1 digest (FIPS 180) of a string or buffer as 40
// lower-case hexadecimal digits.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "packages/core/string_value.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/interpret.h"

namespace {

// c must stay between 1 and 31, as a shift by 32 bits is undefined; the callers pass 1, 5 and 30.
uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

struct sha1_state {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

  void block(const unsigned char *p) {
    uint32_t w[80];
    // Shifting the bytes into place reads each word as big-endian on any host: 61 62 63 80 becomes
    // 0x61626380.
    for (int t = 0; t < 16; t++)
      w[t] = (uint32_t(p[4 * t]) << 24) | (uint32_t(p[4 * t + 1]) << 16) | (uint32_t(p[4 * t + 2]) << 8) |
             uint32_t(p[4 * t + 3]);
    for (int t = 16; t < 80; t++) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; t++) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      uint32_t tmp = rotl(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = tmp;
    }
    // Adding to the old values chains the blocks, so they must be fed in order to one sha1_state.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
};

// The digest of n bytes as "%08x" five times.
void sha1_hex(const unsigned char *p, size_t n, char out[41]) {
  sha1_state s;
  // Whole blocks are hashed straight from the input: n = 130 gives full = 128 and a rest of 2.
  size_t full = n / 64 * 64;
  for (size_t k = 0; k < full; k += 64) s.block(p + k);
  // The tail, the 0x80 marker and the 64-bit length in bits fill one or two
  // more blocks.
  unsigned char tail[128] = {0};
  size_t rest = n - full;
  memcpy(tail, p + full, rest);
  tail[rest] = 0x80;
  // The 9 is the marker byte plus eight length bytes: a rest of 55 fits one block, 56 needs two.
  size_t blocks = rest + 9 > 64 ? 2 : 1;
  uint64_t bits = static_cast<uint64_t>(n) * 8;
  // The length goes big-endian at the end of the last block: n = 3 is 24 bits, so the final byte
  // is 0x18.
  for (int k = 0; k < 8; k++) tail[blocks * 64 - 1 - k] = static_cast<unsigned char>(bits >> (8 * k));
  for (size_t k = 0; k < blocks; k++) s.block(tail + 64 * k);
  snprintf(out, 41, "%08x%08x%08x%08x%08x", s.h[0], s.h[1], s.h[2], s.h[3], s.h[4]);
}

}  // namespace

void f_sha1() {
  char hex[41];
  if (sp->type == T_BUFFER)
    sha1_hex(sp->u.buf->item, sp->u.buf->size, hex);
  else
    sha1_hex(reinterpret_cast<const unsigned char *>(sp->u.string), svalue_strlen(sp), hex);
  // The digest is already in hex, so the argument's bytes are no longer needed.
  pop_stack();
  push_malloced_string(new_counted_string(hex, 40));
}
