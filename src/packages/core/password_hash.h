// The legacy password hash behind oldcrypt, for code that checks stored
// hashes outside LPC.
#pragma once

#include <string>

// The 16-byte digest of the legacy hash over n bytes, 17 <= n <= 55 (not
// the published MD5: its words and padding use their own byte order).
void MD5Digest(const unsigned char *bytes, int n, unsigned char out[16]);
// The 41-character legacy hash of key ("<8 salt chars>!<32 digest chars>").
// A salt in that form supplies its own salt bytes; any other salt text is
// hashed into salt bytes; null takes random ones.  raw, when given, receives
// the 16 final digest bytes.
std::string custom_crypt(const char *key, const char *salt, unsigned char *raw);
