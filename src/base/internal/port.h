// Small platform helpers.
#pragma once

#include <cstdint>

// A uniformly distributed number in 0..n-1 (0 when n <= 0, without drawing).
// The one random source of the runtime: a 64-bit Mersenne Twister seeded
// once from the system's random device on first use; it cannot be reseeded.
int64_t random_number(int64_t n);
