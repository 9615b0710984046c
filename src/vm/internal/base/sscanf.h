// sscanf: matches an input string against a format of literal text and
// conversions (%d %x %f %s %(regexp), %* to skip one, %% a literal '%') and
// hands the converted values to the caller's variables through stack slots.
#pragma once

struct svalue_t;

// Matches input against format, storing the first stored conversion in out
// and each further one in the slot below the previous; n is the number of
// slots.  Returns the number of directives matched (skipped ones included).
// Slots no conversion filled are left as they were.  Format errors and
// non-string arguments are LPC errors.
int inter_sscanf(svalue_t *out, svalue_t *input, svalue_t *format, int n);

// The F_SSCANF instruction with n result variables: below the top of the
// stack the input string, on top the format.  Leaves the count and above it
// the n result slots (an empty slot leaves its variable unchanged).
void sscanf_instruction(int n);
