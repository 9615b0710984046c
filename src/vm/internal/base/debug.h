// Value literal text: the readable LPC-like form of any value, used by "%O",
// argument errors, call traces and the shell.  For people; nothing parses it.
#pragma once

struct outbuffer_t;
struct svalue_t;

// Appends the text of value to out.  indent: nesting column in spaces;
// trailing: follow the value with ",\n"; indent2: the value continues a line,
// so no leading spaces.  Never raises an LPC error.
void svalue_to_string(svalue_t *value, outbuffer_t *out, int indent, int trailing, int indent2);
// Appends the text of value as svalue_to_string writes it, a NUL byte as
// \x00, for a message that is read as a C string and must stay whole.
void svalue_to_message(svalue_t *value, outbuffer_t *out);
// Appends n spaces, as many as still fit under "maximum string length".
void add_space(outbuffer_t *out, int n);
