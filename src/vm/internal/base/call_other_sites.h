// What call_other remembers at the places of a program that call it: the
// definition the name found in the target's program last time, so that the
// next call there to an object of the same program needs no lookup.
//
// A remembered call stands for "this name in this program", which is fixed
// for the program's life (its apply table never changes once built): the
// place only picks the slot, and any call may take over a slot.  A slot is
// believed only while its program is the one it was made for (same address
// and serial: a freed program's address can be reused).
#pragma once

#include <cstdint>

#include "vm/internal/base/program.h"

struct lookup_entry_s;

struct call_other_site_t {
  const char *name;             // shared string, null in an empty slot; the
                                // target's tables keep it alive
  const program_t *target;      // the program the name was found in
  uint32_t serial;              // target's serial
  int32_t bare_args;            // the argument count whose frame is the
                                // arguments alone (no ellipsis, no locals);
                                // -1 when there is none
  const lookup_entry_s *entry;  // the definition, in target's apply table
};

struct call_other_sites_t {
  int shift;                   // 64 - log2(slot count)
  call_other_site_t slots[1];  // really 1 << (64 - shift)
};

// Makes prog's slots: one for each 64 bytes of code, 4 to 128 of them.
call_other_sites_t *make_call_other_sites(program_t *prog);
// Frees prog's slots, if made (program release).
void free_call_other_sites(program_t *prog);

// The slot of the call_other whose instruction ends at pc, in slots made.
inline call_other_site_t *call_other_slot(call_other_sites_t *sites, const char *pc) {
  return &sites->slots[(reinterpret_cast<uintptr_t>(pc) * 0x9E3779B97F4A7C15ull) >> sites->shift];
}

// The same in prog's slots, made if need be.
inline call_other_site_t *call_other_site(program_t *prog, const char *pc) {
  call_other_sites_t *sites = prog->call_other_sites;
  if (__builtin_expect(sites == nullptr, 0)) sites = make_call_other_sites(prog);
  return call_other_slot(sites, pc);
}
