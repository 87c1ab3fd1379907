// A move or a discard as it travels between the program and the game server.
#pragma once

#include <string>

#include "Drav.h"

struct TWireMove {
  bool IsDiscard = false;
  int32_t CardIdx = 0;
  int32_t Kind = 0;
  int32_t Marble = 0;
  int32_t Steps = 0;
  int32_t ToPlace = 0;
  int32_t ToIndex = 0;
  int32_t Other = -1;
};

TWireMove WireFromMove(const TMove& move);
TWireMove WireDiscard(int32_t slot);
// "d slot" for a discard, "m" and the seven move fields otherwise.
std::string WireText(const TWireMove& w);
