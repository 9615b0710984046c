// Formatted output: the engine behind sprintf, printf and the shell's result
// printing.  Conversions for numbers, strings, characters and any value as
// literal text, justification in display columns, pad strings, one format
// applied to every array element, and the column and table layouts that flow
// text over several output lines.
#pragma once

#include <cstddef>
#include <cstring>

struct svalue_t;

// Formats the argc values at argv by the format_len bytes of format (a NUL
// byte among them is literal text; format[format_len] must be a NUL).
// Returns a malloc'd counted string of exactly the produced length (the
// caller owns it), or null when nothing was produced.  A bad format or
// argument raises an LPC error; the partial output and pending columns are
// released on the way out.  Calls may nest ("%O" can reach LPC code that
// formats again).
char *string_print_formatted(const char *format, size_t format_len, int argc, svalue_t *argv);
// The same for a format written as a C string.
inline char *string_print_formatted(const char *format, int argc, svalue_t *argv) {
  return string_print_formatted(format, strlen(format), argc, argv);
}
