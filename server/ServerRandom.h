// The server's chance: room codes, seat tokens, game seeds and the seeds of
// the computer players. From the system's generator, or, given a seed base,
// reproducible (for tests and load runs).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TServerRandom {
public:
  explicit TServerRandom(std::optional<uint64_t> seedBase);

  // 0..n-1 for n >= 1.
  int32_t Below(int32_t n);
  // A game or computer seed, 1..2000000000.
  int32_t GameSeed() { return 1 + Below(2000000000); }
  // 128 bits as 32 lowercase hex digits.
  std::string Token();

private:
  uint64_t Next64();
  bool Seeded;
  uint64_t State;
};

using TTokenHash = std::array<uint8_t, 32>;

// SHA-256 of a token: what a seat keeps to recognise its token.
TTokenHash HashToken(std::string_view token);
// Equal, taking the same time whatever the contents.
bool SameHash(const TTokenHash& a, const TTokenHash& b);
