// Small platform helpers.
#include "base/internal/port.h"

#include <random>

// Created and seeded on first use; the seed is one value from the system's
// random device, so no two runs draw the same sequence.
static std::mt19937_64 &engine() {
  static std::mt19937_64 the_engine{std::random_device{}()};
  return the_engine;
}

// Multiply and reject (the standard uniform integer method): the high half
// of x * n is uniform in 0..n-1 once the biased low parts are rejected.
// n > 0; draw() gives uniform 64-bit values.
template <typename Draw>
static int64_t uniform_below(int64_t n, Draw &&draw) {
  auto un = static_cast<uint64_t>(n);
  unsigned __int128 product = static_cast<unsigned __int128>(draw()) * un;
  auto low = static_cast<uint64_t>(product);
  if (low < un) {
    uint64_t threshold = (0 - un) % un;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(draw()) * un;
      low = static_cast<uint64_t>(product);
    }
  }
  return static_cast<int64_t>(product >> 64);
}

int64_t random_number(int64_t n) {
  std::mt19937_64 &gen = engine();
  if (n <= 0) return 0;
  return uniform_below(n, gen);
}

namespace {
// SplitMix64: one add and a mix per draw.  Its state starts at 0 and is
// seeded from random_number on the first draw (a state of 0 is valid, so
// "not seeded" is kept apart).
uint64_t spread_state = 0;
bool spread_seeded = false;

uint64_t spread_draw() {
  uint64_t z = (spread_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
}  // namespace

int64_t spread_random_number(int64_t n) {
  if (__builtin_expect(!spread_seeded, 0)) {
    spread_state = static_cast<uint64_t>(random_number(INT64_MAX)) << 1 ^
                   static_cast<uint64_t>(random_number(2));
    spread_seeded = true;
  }
  if (n <= 0) return 0;
  return uniform_below(n, spread_draw);
}
