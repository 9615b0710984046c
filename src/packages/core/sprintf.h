// Formatted output: the engine behind sprintf, printf and the shell's result
// printing.  Conversions for numbers, strings, characters and any value as
// literal text, justification in display columns, pad strings, one format
// applied to every array element, and the column and table layouts that flow
// text over several output lines.
#pragma once

struct svalue_t;

// Formats the argc values at argv by format.  Returns a malloc'd counted
// string of exactly the produced length (the caller owns it), or null when
// nothing was produced.  A bad format or argument raises an LPC error; the
// partial output and pending columns are released on the way out.  Calls may
// nest ("%O" can reach LPC code that formats again).
char *string_print_formatted(const char *format, int argc, svalue_t *argv);
