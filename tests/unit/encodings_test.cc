/*
 * Checks conversions between strings and buffers in named charsets by calling the efuns natively.
 * Tables pair an efun and its arguments with the expected text, which run() yields for results and
 * raised errors alike. Where that text would hide a detail, call() leaves the raw value in got for
 * direct inspection.
 */
#include "efun_test_support.h"

namespace {

using EncodingsTest = EfunTest;

struct Case {
  void (*f)();
  std::vector<Val> args;
  const char *want;
};

TEST_F(EncodingsTest, ConversionsToAndFromLatin1) {
  Case cases[] = {
      {f_string_encode, {"caf\xc3\xa9", "ISO-8859-1"}, "<buf 63 61 66 e9>"},
      {f_string_encode, {"\xc3\x80", "latin1"}, "<buf c0>"},
      // e + combining acute has no single Latin-1 byte: both code points go.
      {f_string_encode, {"e\xcc\x81", "ISO-8859-1"}, "<buf 65 1a>"},
      {f_string_encode, {"", "ISO-8859-1"}, "<buf>"},
      {f_string_encode, {"\xe2\x82\xac", "UTF-16BE"}, "<buf 20 ac>"},
      {f_string_decode, {Val::buf("caf\xe9"), "ISO-8859-1"}, "\"caf\xc3\xa9\""},
      {f_string_decode, {Val::buf(std::string("ab\0\0", 4)), "ISO-8859-1"}, "\"ab\""},
      {f_string_decode, {Val::buf("\x20\xac"), "UTF-16BE"}, "\"\xe2\x82\xac\""},
      {f_buffer_transcode, {Val::buf("caf\xe9"), "ISO-8859-1", "UTF-8"}, "<buf 63 61 66 c3 a9>"},
      {f_buffer_transcode, {Val::buf("\xc3\xa9"), "UTF-8", "latin1"}, "<buf e9>"},
      {f_buffer_transcode, {Val::buf(""), "UTF-8", "latin1"}, "<buf>"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;
}

TEST_F(EncodingsTest, DecodeKeepsOneByteOfAnAllZeroBuffer) {
  // The explicit length 2 keeps both zero bytes in the input. show() would stop at the first NUL,
  // so the counted length is read from got instead.
  ASSERT_EQ(call(f_string_decode, {Val::buf(std::string("\0\0", 2)), "ISO-8859-1"}), "");
  EXPECT_EQ(COUNTED_STRLEN(got.u.string), 1u);
  EXPECT_EQ(got.u.string[0], '\0');
}

TEST_F(EncodingsTest, EmptyResultsAreTheSharedEmptyBuffer) {
  ASSERT_EQ(call(f_buffer_transcode, {Val::buf(""), "UTF-8", "latin1"}), "");
  // Compares addresses, since show() prints <buf> for any buffer of size zero.
  EXPECT_EQ(got.u.buf, &null_buf);
  ASSERT_EQ(call(f_string_encode, {"", "latin1"}), "");
  EXPECT_EQ(got.u.buf, &null_buf);
}

TEST_F(EncodingsTest, Errors) {
  Case cases[] = {
      {f_string_encode,
       {"x", "no-such-charset"},
       "string_encode: Invalid encoding 'no-such-charset', error: U_FILE_ACCESS_ERROR."},
      {f_string_decode,
       {Val::buf("x"), "no-such-charset"},
       "string_decode: Invalid encoding 'no-such-charset', error: U_FILE_ACCESS_ERROR."},
      {f_buffer_transcode,
       {Val::buf("x"), "no-such-charset", "UTF-8"},
       "buffer_transcode: error: U_FILE_ACCESS_ERROR."},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;

  // Lowered only after the table has run. Four Latin-1 bytes exceed 3, and the two-byte input "ab"
  // fits but grows to four in UTF-16BE.
  CONFIG_INT(CFG_MAX_BUFFER_SIZE) = 3;
  EXPECT_EQ(run(f_string_encode, {"abcd", "latin1"}), "Illegal buffer size.\n");
  EXPECT_EQ(run(f_buffer_transcode, {Val::buf("ab"), "latin1", "UTF-16BE"}),
            "Illegal buffer size.\n");
}

}  // namespace
