// Building the instruction table at start-up.
#pragma once

// Fills `instrs` (vm/internal/base/instrs.h) from the opcode names and the
// efun definitions, and clears the alias bit of the alias rows of `predefs`.
// Called once by start-up before the identifier table is built.
void init_instrs();
