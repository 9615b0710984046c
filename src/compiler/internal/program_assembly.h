// The end of a successful compile: the function order, runtime function
// indices, and the program record assembled in one allocation.
#pragma once

#include <cstdint>

struct program_t;

extern int comp_last_inherited;  // runtime slots taken by inherited programs
extern uint16_t *func_index_map;    // sorted position -> row of AREA_FUNCTIONS
extern uint16_t *comp_sorted_funcs; // row of AREA_FUNCTIONS -> sorted position
extern uint16_t *prog_flags;        // runtime flag word per slot

// Sorts the function rows (plain names, then "#" names, "#global_init#"
// last; rows given up for an inherited definition after all) and computes
// comp_last_inherited, comp_def_index_map and prog_flags.
void sort_functions_and_index();
// Builds the record from the compile areas; the record owns the strings,
// names and file name from then on (ref 0, the caller takes the first).
program_t *assemble_program();
// Frees the index maps (both after success and after failure).
void free_index_maps();
