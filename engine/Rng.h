// The game's one source of chance: the minimal standard generator
// (multiplier 48271, modulus 2^31 - 1). The deck order of saved and online
// games depends on its exact sequence.
#pragma once

#include <cstdint>

inline constexpr int64_t RngModulus = 2147483647;

// The state is 1 .. RngModulus - 1 once seeded.
struct TRng {
  int64_t State = 0;
};

void RngSeed(TRng& r, int32_t seed);
int32_t RngNext(TRng& r, int32_t n);  // 0 .. n-1
