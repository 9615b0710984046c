// Small platform helpers.
#pragma once

#include <cstdint>

// A uniformly distributed number in 0..n-1 (0 when n <= 0, without drawing).
// The one random source of the runtime: a 64-bit Mersenne Twister seeded
// once from the system's random device on first use; it cannot be reseeded.
int64_t random_number(int64_t n);

// The same distribution from a much cheaper generator seeded once from
// random_number, for spreading schedules (object resets), where a draw is
// made on every object creation.  Not for anything that must be hard to
// predict.
int64_t spread_random_number(int64_t n);
