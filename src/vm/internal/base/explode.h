// Splitting a string into an array of pieces at a delimiter, with
// user-perceived characters (grapheme clusters) as the unit.
#pragma once

struct array_t;

// Splits slen bytes of str at the dellen-byte delimiter del, cutting only on
// grapheme-cluster boundaries; an empty delimiter gives one piece per cluster.
// Leading and trailing delimiters follow "sane explode string"; with
// reversible set every delimiter counts, so joining the pieces with del gives
// the text back.  Pieces past "maximum array size" are dropped.  Returns a new
// array of malloc'd strings (the_null_array for an empty text).
array_t *explode_string(const char *str, int slen, const char *del, int dellen, bool reversible);
// The same at single blanks, not reversible (the parse_command matcher).
array_t *explode_string(const char *str, int slen);
