/*
 * Draws 64-bit words from OpenSSL's generator or, given a seed base, from a SplitMix64 sequence,
 * and shapes them into bounded numbers and hex tokens. A seeded draw moves State on, so results
 * depend on the order of calls as well as on the base. Token hashes are made and compared here
 * too.
 */
#include "ServerRandom.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace {

// SplitMix64: small, fast and good enough for reproducible test runs.
uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

TServerRandom::TServerRandom(std::optional<uint64_t> seedBase)
    : Seeded(seedBase.has_value()), State(seedBase.value_or(0)) {}

uint64_t TServerRandom::Next64() {
  if (Seeded) return SplitMix(State);
  uint64_t v = 0;
  // Without the system's generator there is no safe token: better to stop.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1)
    throw std::runtime_error("the system's random generator failed");
  return v;
}

int32_t TServerRandom::Below(int32_t n) {
  // Returns before a word is drawn, so a seeded sequence does not move on, and an n of 0 never
  // reaches the divisions below.
  if (n <= 1) return 0;
  // Rejection keeps every value equally likely.
  const uint64_t range = static_cast<uint64_t>(n);
  // The largest multiple of range that fits: for n = 10 it ends in 610, and the five words from
  // there up are drawn again.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t v;
  do v = Next64();
  while (v >= limit);
  return static_cast<int32_t>(v % range);
}

std::string TServerRandom::Token() {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string out;
  for (int half = 0; half < 2; ++half) {
    const uint64_t v = Next64();
    for (int shift = 60; shift >= 0; shift -= 4) out += Hex[(v >> shift) & 15];
  }
  return out;
}

TTokenHash HashToken(std::string_view token) {
  TTokenHash h{};
  unsigned int len = 0;
  EVP_Digest(token.data(), token.size(), h.data(), &len, EVP_sha256(), nullptr);
  return h;
}

bool SameHash(const TTokenHash& a, const TTokenHash& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }
