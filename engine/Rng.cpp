/*
 * Steps a multiplicative generator and seeds it away from zero.
 */
#include "Rng.h"

#include <cstdlib>

void RngSeed(TRng& r, int32_t seed) {
  r.State = std::llabs(static_cast<int64_t>(seed)) % RngModulus;
  // Zero times 48271 is zero, so a zero state would never change.
  if (r.State == 0) r.State = 1;
  RngNext(r, 2);
  RngNext(r, 2);
}

int32_t RngNext(TRng& r, int32_t n) {
  r.State = r.State * 48271 % RngModulus;
  if (r.State < 0) r.State += RngModulus;  // only reachable from a corrupt state
  return static_cast<int32_t>((r.State - 1) % n);
}
