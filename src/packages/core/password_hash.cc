// Password hashing for the mudlib's login code: crypt over the system's
// crypt(3) schemes, and oldcrypt, the legacy 41-character hash still found in
// old save files (a construction of its own over an MD5-style digest whose
// byte order differs from published MD5, reproduced exactly so that stored
// hashes keep verifying).
#include "packages/core/password_hash.h"

#include <crypt.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/internal/log.h"
#include "base/internal/port.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

namespace {

// ---- crypt ----------------------------------------------------------------

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The setting to hand to crypt(3), or empty when a fresh SHA-512 one must
// be made.
std::string choose_setting(const svalue_t *arg) {
  if (arg->type != T_STRING) return std::string();
  const char *s = arg->u.string;
  size_t n = strlen(s);
  if (n > 3 && (starts_with(s, "$2a$") || starts_with(s, "$2x$") || starts_with(s, "$2y$"))) return s;
  if (n > 2 && (starts_with(s, "$1$") || starts_with(s, "$5$") || starts_with(s, "$6$"))) return s;
  if (n >= 2 && s[0] != '$') {
    debug_message(
        "old crypt() password detected, It is only using first 2 character as key and ignore password beyond 8 "
        "characters, please upgrade to SHA512 using crypt(password) immediately.\n");
    return std::string(s, 2);
  }
  return std::string();
}

std::string fresh_sha512_setting() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";
  std::string setting = "$6$";
  for (int k = 0; k < 16; k++) setting += alphabet[random_number(64)];
  return setting;
}

// ---- the legacy digest ----------------------------------------------------

uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

uint32_t byte_reversed(uint32_t x) {
  return (x >> 24) | ((x >> 8) & 0xff00) | ((x << 8) & 0xff0000) | (x << 24);
}

// One run of the RFC 1321 compression function over X from the initial
// chaining values; the four words with the initial values added.
void md5_block(const uint32_t X[16], uint32_t out[4]) {
  static const uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  const uint32_t init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint32_t a = init[0], b = init[1], c = init[2], d = init[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + K[i] + X[g], R[i]);
    a = t;
  }
  out[0] = a + init[0];
  out[1] = b + init[1];
  out[2] = c + init[2];
  out[3] = d + init[3];
}

}  // namespace

// The legacy hash's digest of n bytes, 17 <= n <= 55: one block whose words
// take the bytes little-end first and are then byte-reversed, padded and
// sized in that order, its chaining words written most significant first.
void MD5Digest(const unsigned char *bytes, int n, unsigned char out[16]) {
  uint32_t X[16] = {0};
  for (int j = 0; j < n; j++) X[j / 4] |= static_cast<uint32_t>(bytes[j]) << (8 * (j % 4));
  for (int w = 0; w <= n / 4; w++) X[w] = byte_reversed(X[w]);
  X[14] = static_cast<uint32_t>(n) * 8;
  X[n / 4] |= 0x80u << (8 * (n % 4));
  uint32_t words[4];
  md5_block(X, words);
  for (int w = 0; w < 4; w++) {
    out[4 * w] = static_cast<unsigned char>(words[w] >> 24);
    out[4 * w + 1] = static_cast<unsigned char>(words[w] >> 16);
    out[4 * w + 2] = static_cast<unsigned char>(words[w] >> 8);
    out[4 * w + 3] = static_cast<unsigned char>(words[w]);
  }
}

namespace {

constexpr int WORK = 55;  // bytes of the work area: one digest input at most

// The work area of the legacy hash and its append rule: when bytes do not
// fit, the filled part is folded into its 16-byte digest first.
struct work_area {
  unsigned char W[WORK] = {0};
  int used = 0;
  void append(const unsigned char *p, int n) {
    if (used + n <= WORK) {
      memcpy(W + used, p, n);
      used += n;
      return;
    }
    while (n > 0) {
      if (used > 16) {
        unsigned char d[16];
        MD5Digest(W, used, d);
        memcpy(W, d, 16);
        used = 16;
      }
      int part = WORK - used < n ? WORK - used : n;
      memcpy(W + used, p, part);
      used += part;
      p += part;
      n -= part;
    }
  }
  ~work_area() { memset(W, 0, sizeof W); }
};

void encode(const unsigned char *bytes, int n, std::string *out) {
  for (int k = 0; k < n; k++) {
    out->push_back(static_cast<char>(0x60 + (bytes[k] & 0x0f)));
    out->push_back(static_cast<char>(0x60 + (bytes[k] >> 4)));
  }
}

// Salt of the inner hash that turns a salt not in legacy form into salt
// bytes; only its first 8 characters count.
const char FIXED_SALT[] = "hkejoagm!mccfbakmdgnlhaelkfbdjhmlgnejdbon";

}  // namespace

// The legacy hash of key: a null salt takes random salt bytes; raw, when
// given, receives the 16 final digest bytes.
std::string custom_crypt(const char *key, const char *salt, unsigned char *raw) {
  unsigned char S[4];
  if (salt && strlen(salt) > 8 && salt[8] == '!') {
    for (int i = 0; i < 4; i++) S[i] = static_cast<unsigned char>((salt[2 * i] & 0x0f) | ((salt[2 * i + 1] & 0x0f) << 4));
  } else if (salt) {
    unsigned char inner[16];
    custom_crypt(salt, FIXED_SALT, inner);
    size_t len = strlen(salt);
    for (int i = 0; i < 4; i++)
      S[i] = static_cast<unsigned char>(inner[i] + inner[4 + i] + inner[8 + i] + inner[12 + i] + len);
  } else {
    for (auto &b : S) b = static_cast<unsigned char>(random_number(256));
  }

  work_area w;
  size_t key_len = strlen(key);
  w.append(reinterpret_cast<const unsigned char *>(key), static_cast<int>(key_len + 1));
  w.append(reinterpret_cast<const unsigned char *>("wqvk"), 5);
  w.append(S, 4);

  unsigned char A[WORK], D[16];
  memcpy(A, w.W, WORK);
  int64_t L = static_cast<int64_t>(key_len);
  for (int64_t k = 0; k < 11 * L + 3000; k++) {
    MD5Digest(A, WORK, D);
    memcpy(A + (12 * L + 3000 - k) % 39, D, 16);
  }
  w.append(D, 16);
  unsigned char F[16];
  MD5Digest(w.W, WORK, F);
  memset(A, 0, sizeof A);

  std::string text;
  encode(S, 4, &text);
  text += '!';
  encode(F, 16, &text);
  if (raw) memcpy(raw, F, 16);
  return text;
}

void f_crypt() {
  c_string_arg(sp - 1, 1, "crypt");
  if (sp->type == T_STRING) c_string_arg(sp, 2, "crypt");
  std::string setting = choose_setting(sp);
  if (setting.empty()) setting = fresh_sha512_setting();
  static std::unique_ptr<crypt_data> data(new crypt_data());
  memset(data.get(), 0, sizeof(crypt_data));
  const char *hashed = crypt_rn(sp[-1].u.string, setting.c_str(), data.get(), sizeof(crypt_data));
  if (!hashed || hashed[0] == '*') error("Error in crypt(), check your salt");
  char *result = new_counted_string(hashed, string_length_kept(hashed, strlen(hashed)));
  pop_2_elems();
  push_malloced_string(result);
}

void f_oldcrypt() {
  c_string_arg(sp - 1, 1, "oldcrypt");
  if (sp->type == T_STRING) c_string_arg(sp, 2, "oldcrypt");
  std::string salt;
  if (sp->type == T_STRING && strlen(sp->u.string) >= 2) {
    salt = sp->u.string;
  } else {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ./";
    for (int k = 0; k < 8; k++) salt += alphabet[random_number(54)];
  }
  debug_message("oldcrypt() is deprecated! it is using MD5 and unsafe, please upgrade your code to use crypt(password).\n");
  std::string text = custom_crypt(sp[-1].u.string, salt.c_str(), nullptr);
  pop_2_elems();
  push_malloced_string(new_counted_string(text.data(), text.size()));
}
