// Small helpers shared by the scanner, the compiler and the interpreter's
// messages.
#pragma once

// Display name of an opcode or efun number, a leading '_' skipped ("call_other"
// for 145).  "op<n>" for a row without a name, "op_invalid" above the table.
// The text may live in a static buffer that the next call overwrites.
const char *query_instr_name(int instr);

// Sets the include directories from the ':'-separated configured list; a
// directory that leaves the mudlib ends the program.
void set_inc_list(const char *list);
