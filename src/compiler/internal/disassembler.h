// Program dumps and the disassembler: a readable description of a compiled
// program (inherits, functions, variables, strings, code, line tables).
#pragma once

#include <cstdio>

struct program_t;

// Flags: disassemble the code (otherwise raw bytes); print the line tables.
enum : int { DUMP_DISASSEMBLE = 0x1, DUMP_LINE_INFO = 0x2 };

// Where disassembly goes, with the last source position shown.
struct DisSink {
  FILE *f;
  const char *src_file = nullptr;
  int src_line = 0;
};

// The whole dump of prog, then the same details of every inherited program.
void dump_prog(program_t *prog, FILE *f, int flags);
// The sections after the function table, for prog and its inherits.
void dump_prog_details(program_t *prog, FILE *f, int flags);
// Decodes code offsets start (inclusive) to end (exclusive) of prog; the
// whole program (start 0, end program_size) also prints function headers.
void disassemble(DisSink &sink, const char *code, int start, int end, program_t *prog);
// At most the first 29 characters of s, newlines written as \n; the buffer
// is reused by the next call.
const char *disassem_string(const char *s);
// qsort comparator over entries that begin with an unsigned 16-bit value.
int short_compare(const void *a, const void *b);
