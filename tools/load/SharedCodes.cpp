#include "SharedCodes.h"

void TSharedCodes::Add(const std::string& code) {
  const std::lock_guard hold(Lock);
  Codes.push_back(code);
}

std::string TSharedCodes::Pick(uint64_t n) const {
  const std::lock_guard hold(Lock);
  return Codes.empty() ? std::string() : Codes[n % Codes.size()];
}
