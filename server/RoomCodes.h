// What a room code is made of.
#pragma once

#include <cstdint>
#include <string_view>

#include "DravProtocol.h"

inline constexpr std::string_view CodeLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
// 24^6 codes: guessing one among even the most rooms the server holds takes
// tens of thousands of tries, where an address gets a handful before its
// lock-out. Rooms made with shorter codes before stay as they are.
inline constexpr int32_t CodeLength = 6;
static_assert(CodeLength <= MaxRoomWord);
