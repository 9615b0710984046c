// UTF-8 helpers: validation, cutting on character and cluster boundaries,
// cluster-aware search, display width and character-set conversion.  LPC
// strings are UTF-8; an extended grapheme cluster is the unit of indexing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class EGCIterator;
class EGCSmartIterator;
struct UConverter;

// True when s, up to its NUL, is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence at the end).
bool u8_validate(const char *s);
// Same over exactly len bytes; an embedded NUL does not end the check.
bool u8_validate(const char *s, size_t len);

// The largest length not above len that does not end inside an incomplete
// sequence.
int u8_truncate(const unsigned char *src, int len);

// Writes the UTF-8 form of code point cp (at most 4 bytes, no terminator) into
// out and returns its byte count.  cp is not checked: callers refuse
// surrogates and values above U+10FFFF first.
int u8_encode_codepoint(uint32_t cp, char *out);

// Number of code points in len bytes of well-formed UTF-8.
size_t u8_codepoint_count(const char *src, size_t len);
// Number of grapheme clusters in src (slen -1: up to the NUL); -1 when the
// text cannot be opened.
int u8_egc_count(const char *src, int slen);
// The cluster count of len bytes of pure ASCII text, or -1 when a byte is not
// ASCII.  In ASCII only CR LF joins into one cluster, so no break iterator is
// needed.
int ascii_egc_count(const char *src, size_t len);

// Whether a forward search takes needle wherever its bytes lie, inside a
// cluster too: one to three bytes, all ASCII (the "e" of an "e" with a
// combining accent, the LF of a CR LF).
bool u8_needle_is_bytewise(const char *needle, size_t needle_len);
// Byte offset of needle in the iterator's text where the match starts and
// ends on cluster boundaries (the first, or with reverse the last), or -1.
// A forward search takes a bytewise needle (above) at its first occurrence,
// with no boundary test.  Linear in the text and the needle.
int u8_egc_find_as_offset(EGCIterator &iter, const char *needle, size_t needle_len, bool reverse);

// Display width in terminal columns of len bytes; a NUL byte among them is
// one column.
size_t u8_width(const char *src, size_t len);

// How many bytes of src fit into max_width columns, cut on cluster
// boundaries, optionally at a line-break opportunity.  When ICU fails (logged)
// the results are the whole text and its width.
void u8_truncate_below_width(const char *src, size_t len, size_t max_width, bool break_for_line,
                             bool always_break_before_newline, size_t *out_len, size_t *out_width);

// Writes into dst the iterator's text with the cluster at index replaced by
// codepoint.  The text must have a known length; dst must be large enough.
// An index out of range leaves dst untouched.
void u8_copy_and_replace_codepoint_at(EGCSmartIterator &it, char *dst, int index, int codepoint);

// The code point of the cluster at index: -1 when the cluster is more than
// one code point (or the text cannot be opened), -2 when there is no such
// cluster, 0 when index designates the end of the text.
int u8_egc_index_as_single_codepoint(const char *src, int src_len, int index);
// The same for a character inside the text: the end of the text is -2 too,
// so that 0 is a NUL character the text holds.
int u8_egc_inner_codepoint(const char *src, int src_len, int index);

// UTF-8 data converted into the converter's character set; empty without a
// converter, for empty data, and on failure (which logs "add_message:
// Translation failed!").
std::string u8_convert_encoding(UConverter *trans, const char *data, int len);

// A converter for the character set name whose conversions fail at a
// character the set cannot hold, where ICU's default would substitute one;
// null on failure, with ICU's name of the error in *error.
UConverter *u8_open_strict_converter(const char *name, const char **error);
