// The table: four seats round a ring of holes, and one deck of cards. Every
// count the rules, the drawing, the saved games and the server share is
// named here once, with the hole arithmetic and the card codes built on them.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------- counts

inline constexpr int32_t SeatCount = 4;
inline constexpr int32_t MarblesPerSeat = 4;
inline constexpr int32_t MarbleCount = SeatCount * MarblesPerSeat;
// Ring holes from one seat's starting hole to the next seat's.
inline constexpr int32_t ArmHoles = 18;
inline constexpr int32_t RingHoles = SeatCount * ArmHoles;
// The shortcut hole of each arm, counted from the arm's starting hole.
inline constexpr int32_t ShortcutOffset = 8;
inline constexpr int32_t LaneHoles = MarblesPerSeat;
inline constexpr int32_t HandSize = 5;
inline constexpr int32_t RankCount = 13;
inline constexpr int32_t SuitCount = 4;
inline constexpr int32_t DeckSize = RankCount * SuitCount;

// ------------------------------------------------------------- places

enum TPlace : int32_t { plBreak, plRing, plLane, plHeaven };

struct TMarble {
  TPlace Place = plBreak;
  int32_t Index = 0;
};

struct TPt {
  int32_t X = 0;
  int32_t Y = 0;
  friend constexpr bool operator==(TPt, TPt) = default;
};

// Hole arithmetic, modulo the ring with a non-negative result. These sit on
// the computer player's hot path, hence inline.
constexpr int32_t NormHole(int32_t h) {
  const int32_t r = h % RingHoles;
  return r < 0 ? r + RingHoles : r;
}
constexpr int32_t StartHole(int32_t seat) { return ArmHoles * seat; }
constexpr int32_t LaneEntryHole(int32_t seat) { return NormHole(ArmHoles * seat - 1); }
constexpr int32_t ShortcutHole(int32_t arm) { return ArmHoles * arm + ShortcutOffset; }
constexpr bool IsShortcutHole(int32_t h) { return NormHole(h) % ArmHoles == ShortcutOffset; }
constexpr bool IsStartHole(int32_t h) { return NormHole(h) % ArmHoles == 0; }
constexpr int32_t RingDist(int32_t from, int32_t to) { return NormHole(to - from); }
constexpr int32_t OwnerOf(int32_t marble) { return marble / MarblesPerSeat; }
constexpr int32_t FirstMarble(int32_t seat) { return MarblesPerSeat * seat; }
// A marble's own slot in its break area.
constexpr int32_t BreakSlot(int32_t marble) { return marble % MarblesPerSeat; }
constexpr int32_t PartnerOf(int32_t seat) { return (seat + SeatCount / 2) % SeatCount; }

// Board points, in units of 50 per hole, centre at 0,0 and seat 0 at the bottom.
TPt Rotate(int32_t x, int32_t y, int32_t seat);
TPt RingPoint(int32_t hole);
TPt LanePoint(int32_t seat, int32_t laneHole);
TPt BreakPoint(int32_t seat, int32_t slot);
TPt HeavenPoint();
TPt SeatPoint(int32_t seat);

// -------------------------------------------------------------- cards

// A card is a code 0..DeckSize-1: suit-major, ace first within a suit.
constexpr int32_t CardSuit(int32_t card) { return card / RankCount; }
constexpr int32_t CardRank(int32_t card) { return card % RankCount + 1; }
constexpr bool IsCard(int32_t card) { return card >= 0 && card < DeckSize; }

std::string CardName(int32_t card);  // "Queen of Hearts"; "?" for no card
std::string SeatWord(int32_t seat);  // "You", "West", ...; "" for no seat
