/*
 * Sizes, allocates and frees a program's slot table; calloc's zeroes leave every slot empty, with
 * a null name.
 */
#include "vm/internal/base/call_other_sites.h"

#include <cstdlib>
#include <new>

call_other_sites_t *make_call_other_sites(program_t *prog) {
  // 1000 bytes of code stop at bits 4 (64 << 4 = 1024), giving 16 slots.
  int bits = 2;
  while (bits < 7 && (64u << bits) < prog->program_size) bits++;
  size_t count = size_t{1} << bits;
  auto *sites = static_cast<call_other_sites_t *>(
      std::calloc(1, sizeof(call_other_sites_t) + (count - 1) * sizeof(call_other_site_t)));
  if (!sites) throw std::bad_alloc();
  sites->shift = 64 - bits;
  prog->call_other_sites = sites;
  return sites;
}

void free_call_other_sites(program_t *prog) {
  std::free(prog->call_other_sites);
  prog->call_other_sites = nullptr;
}
