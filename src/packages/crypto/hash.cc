// The efun hash: message digests by name through OpenSSL, as lower-case
// hexadecimal text.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cctype>
#include <cstring>
#include <string>

#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

namespace {

// The names the efun accepts and OpenSSL's names for them.
const struct {
  const char *name;
  const char *openssl;
} digests[] = {
    {"sha1", "SHA1"},         {"md5", "MD5"},           {"sha256", "SHA256"},       {"sha224", "SHA224"},
    {"sha512", "SHA512"},     {"sha384", "SHA384"},     {"md4", "MD4"},             {"mdc2", "MDC2"},
    {"ripemd160", "RIPEMD160"}, {"sha3-224", "SHA3-224"}, {"sha3-256", "SHA3-256"}, {"sha3-384", "SHA3-384"},
    {"sha3-512", "SHA3-512"}, {"blake2b512", "BLAKE2B-512"}, {"blake2s256", "BLAKE2S-256"}, {"sm3", "SM3"},
};

// A library context of its own with the default and, when it loads, the
// legacy provider (MD4, MDC-2): the process's default context, which TLS
// uses, is left as it is.
OSSL_LIB_CTX *digest_context() {
  static OSSL_LIB_CTX *ctx = [] {
    OSSL_LIB_CTX *c = OSSL_LIB_CTX_new();
    if (c) {
      OSSL_PROVIDER_load(c, "default");
      OSSL_PROVIDER_load(c, "legacy");
    }
    return c;
  }();
  return ctx;
}

// Owns a fetched digest and its context.
struct digest_guard {
  EVP_MD *md = nullptr;
  EVP_MD_CTX *ctx = nullptr;
  ~digest_guard() {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  }
};

}  // namespace

void f_hash() {
  const char *given = c_string_arg(sp - 1, 1, "hash");
  std::string lower = given;
  for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const char *openssl_name = nullptr;
  for (const auto &d : digests)
    if (lower == d.name) openssl_name = d.openssl;
  digest_guard g;
  if (openssl_name) g.md = EVP_MD_fetch(digest_context(), openssl_name, nullptr);
  if (!g.md) error("hash() unknown hash type: %s\n", given);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  g.ctx = EVP_MD_CTX_new();
  if (!g.ctx || !EVP_DigestInit_ex(g.ctx, g.md, nullptr) ||
      !EVP_DigestUpdate(g.ctx, sp->u.string, svalue_strlen(sp)) || !EVP_DigestFinal_ex(g.ctx, out, &out_len))
    error("hash() unknown hash type: %s\n", given);
  static const char hex[] = "0123456789abcdef";
  char *text = new_string(out_len * 2);
  for (unsigned k = 0; k < out_len; k++) {
    text[2 * k] = hex[out[k] >> 4];
    text[2 * k + 1] = hex[out[k] & 15];
  }
  text[out_len * 2] = '\0';
  pop_2_elems();
  push_malloced_string(text);
}
