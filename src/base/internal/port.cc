// Small platform helpers.
#include "base/internal/port.h"

#include <random>

// Created and seeded on first use; the seed is one value from the system's
// random device, so no two runs draw the same sequence.
static std::mt19937_64 &engine() {
  static std::mt19937_64 the_engine{std::random_device{}()};
  return the_engine;
}

int64_t random_number(int64_t n) {
  std::mt19937_64 &gen = engine();
  if (n <= 0) return 0;
  // Multiply and reject (the standard uniform integer method): the high half
  // of x * n is uniform in 0..n-1 once the biased low parts are rejected.
  auto un = static_cast<uint64_t>(n);
  unsigned __int128 product = static_cast<unsigned __int128>(gen()) * un;
  auto low = static_cast<uint64_t>(product);
  if (low < un) {
    uint64_t threshold = (0 - un) % un;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(gen()) * un;
      low = static_cast<uint64_t>(product);
    }
  }
  return static_cast<int64_t>(product >> 64);
}
