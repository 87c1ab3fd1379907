// The codes of the rooms the players made, handed from the players' thread
// to the attackers' as the rooms are made.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TSharedCodes {
public:
  void Add(const std::string& code);
  // The code at n, counted round the list; empty while there is none.
  std::string Pick(uint64_t n) const;

private:
  mutable std::mutex Lock;
  std::vector<std::string> Codes;
};
