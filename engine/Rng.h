// The game's one source of chance: the minimal standard generator
// (multiplier 48271, modulus 2^31 - 1). The deck order of saved and online
// games depends on its exact sequence.
#pragma once

#include <cstdint>
#include <cstdlib>

inline constexpr int64_t RngModulus = 2147483647;

// The state is 1 .. RngModulus - 1 once seeded.
struct TRng {
  int64_t State = 0;
};

// 0 .. n-1. Inline: the shuffles and the computer player's scoring draw
// from it all the time.
inline int32_t RngNext(TRng& r, int32_t n) {
  r.State = r.State * 48271 % RngModulus;
  if (r.State < 0) r.State += RngModulus;  // only reachable from a corrupt state
  return static_cast<int32_t>((r.State - 1) % n);
}

inline void RngSeed(TRng& r, int32_t seed) {
  r.State = std::llabs(static_cast<int64_t>(seed)) % RngModulus;
  if (r.State == 0) r.State = 1;
  RngNext(r, 2);
  RngNext(r, 2);
}
