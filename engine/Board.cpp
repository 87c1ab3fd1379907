#include "Board.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<const char*, RankCount> RankNames = {
    "Ace", "2", "3", "4", "5", "6", "7", "8", "9", "10", "Jack", "Queen", "King"};
constexpr std::array<const char*, SuitCount> SuitNames = {"Clubs", "Diamonds", "Hearts", "Spades"};
constexpr std::array<const char*, SeatCount> SeatWords = {"You", "West", "North", "East"};

}  // namespace

TPt Rotate(int32_t x, int32_t y, int32_t seat) {
  const int turns = ((seat + 2) % 4 + 4) % 4;
  for (int i = 0; i < turns; ++i) {
    const int32_t nx = -y;
    y = x;
    x = nx;
  }
  return TPt{x, y};
}

TPt RingPoint(int32_t hole) {
  // Counted from the corner where an arm leaves the middle, every arm is the
  // same path turned by a quarter: along one side, across its end, back
  // along the other side.
  const int32_t b = (NormHole(hole) + ArmHoles / 2) % RingHoles;
  const int32_t arm = b / ArmHoles;
  const int32_t c = b % ArmHoles;
  if (c <= 5) return Rotate(-100, -150 - 50 * c, arm);
  if (c <= 10) return Rotate(50 * (c - 8), -450, arm);
  return Rotate(100, 50 * c - 950, arm);
}

TPt LanePoint(int32_t seat, int32_t laneHole) { return Rotate(0, 50 * laneHole - 400, seat); }

TPt BreakPoint(int32_t seat, int32_t slot) {
  return Rotate(360 + 50 * (slot % 2), -360 - 50 * (slot / 2), seat);
}

TPt HeavenPoint() { return TPt{0, 0}; }
TPt SeatPoint(int32_t seat) { return Rotate(265, -265, seat); }

std::string CardName(int32_t card) {
  if (!IsCard(card)) return "?";
  return std::string(RankNames[static_cast<size_t>(CardRank(card) - 1)]) + " of " +
         SuitNames[static_cast<size_t>(CardSuit(card))];
}

std::string SeatWord(int32_t seat) {
  return seat >= 0 && seat < SeatCount ? SeatWords[static_cast<size_t>(seat)] : "";
}
