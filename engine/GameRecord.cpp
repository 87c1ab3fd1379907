#include "GameRecord.h"

#include <cstddef>

namespace {

bool InRange(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// Every marble on a hole of its own, and only active seats' marbles out of
// their break areas.
bool MarblesValid(const TGameRecord& r) {
  bool ringUsed[RingHoles] = {};
  bool laneUsed[SeatCount][LaneHoles] = {};
  bool heavenUsed = false;
  for (int32_t m = 0; m < MarbleCount; ++m) {
    const TMarble& mb = r.Marbles[static_cast<size_t>(m)];
    const int32_t seat = OwnerOf(m);
    switch (mb.Place) {
      case plBreak:
        if (mb.Index != BreakSlot(m)) return false;
        break;
      case plRing:
        if (!InRange(mb.Index, 0, RingHoles - 1) || ringUsed[mb.Index]) return false;
        ringUsed[mb.Index] = true;
        break;
      case plLane:
        if (!InRange(mb.Index, 0, LaneHoles - 1) || laneUsed[seat][mb.Index]) return false;
        laneUsed[seat][mb.Index] = true;
        break;
      case plHeaven:
        if (heavenUsed) return false;
        heavenUsed = true;
        break;
      default:
        return false;
    }
    if (!r.Setup.IsActive(seat) && mb.Place != plBreak) return false;
  }
  return true;
}

bool AllCards(const std::vector<int32_t>& cards) {
  for (int32_t c : cards)
    if (!IsCard(c)) return false;
  return true;
}

// Hands within their size and held by active seats only, and every card of
// the deck exactly once among the hands, the deck and the discards.
bool CardsValid(const TGameRecord& r) {
  int32_t seen[DeckSize] = {};
  const auto see = [&seen](const std::vector<int32_t>& cards) {
    if (cards.size() > static_cast<size_t>(DeckSize) || !AllCards(cards)) return false;
    for (int32_t c : cards) ++seen[c];
    return true;
  };
  for (int32_t s = 0; s < SeatCount; ++s) {
    const std::vector<int32_t>& hand = r.Hands[static_cast<size_t>(s)];
    if (hand.size() > static_cast<size_t>(HandSize)) return false;
    if (!hand.empty() && !r.Setup.IsActive(s)) return false;
    if (!see(hand)) return false;
  }
  if (!see(r.Deck) || !see(r.Discards)) return false;
  for (int32_t n : seen)
    if (n != 1) return false;
  return true;
}

// The seat to move, and what it is in the middle of.
bool TurnValid(const TGameRecord& r) {
  if (!InRange(r.Dealer, 0, SeatCount - 1) || !r.Setup.IsActive(r.Dealer)) return false;
  if (!InRange(r.Turn, 0, SeatCount - 1) || !r.Setup.IsActive(r.Turn)) return false;
  // A cycle has at most six deals (two players).
  if (!InRange(r.DealIdx, 0, 6)) return false;
  const std::vector<int32_t>& hand = r.Hands[static_cast<size_t>(r.Turn)];
  if (!InRange(r.SevenLeft, 0, 6) || !InRange(r.SevenCard, 0, HandSize - 1)) return false;
  if (r.SevenLeft > 0 && (static_cast<size_t>(r.SevenCard) >= hand.size() ||
                          CardRank(hand[static_cast<size_t>(r.SevenCard)]) != 7))
    return false;
  if (!InRange(r.Penalty, -1, SeatCount - 1)) return false;
  // The seat to move always holds a card, awaited discard or not: the flow
  // passes the turn on from a seat without cards, so such a position could
  // never have been saved and would leave nobody able to act.
  return !hand.empty();
}

}  // namespace

bool ValidRecord(const TGameRecord& r) {
  return r.Setup.Playable() && MarblesValid(r) && CardsValid(r) && TurnValid(r) &&
         InRange(r.HeavenFrom, -1, RingHoles - 1) && r.Rng.State >= 1 &&
         r.Rng.State < RngModulus;
}
