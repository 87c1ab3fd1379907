/*
 * Chained setters that store their arguments straight into the fields of the game the builder
 * refers to, so each call takes effect at once and there is no final build step. Setters for the
 * same field overwrite each other, so the last one wins. The marble setters also rebuild the
 * occupancy derived from the marbles.
 */
#include "GameBuilder.h"

#include <algorithm>

TGameBuilder& TGameBuilder::Put(int32_t marble, TPlace place, int32_t index) {
  FGame.FMarbles[marble] = TMarble{place, index};
  // Must follow the marble write, since occupancy is derived from the marbles.
  FGame.RebuildOccupancy();
  return *this;
}

TGameBuilder& TGameBuilder::AllInBreak() {
  for (int32_t m = 0; m < MarbleCount; ++m) FGame.FMarbles[m] = TMarble{plBreak, BreakSlot(m)};
  FGame.RebuildOccupancy();
  return *this;
}

TGameBuilder& TGameBuilder::Hand(int32_t seat, std::span<const int32_t> cards) {
  std::copy(cards.begin(), cards.end(), FGame.FHands[seat]);
  // The count comes from the span, so an empty one empties the hand; older entries past the count
  // are not cleared.
  FGame.FHandCount[seat] = static_cast<int32_t>(cards.size());
  return *this;
}

TGameBuilder& TGameBuilder::Deck(std::span<const int32_t> cards) {
  std::copy(cards.begin(), cards.end(), FGame.FDeck);
  FGame.FDeckCount = static_cast<int32_t>(cards.size());
  return *this;
}

TGameBuilder& TGameBuilder::Discards(std::span<const int32_t> cards) {
  std::copy(cards.begin(), cards.end(), FGame.FDiscards);
  FGame.FDiscardCount = static_cast<int32_t>(cards.size());
  return *this;
}

TGameBuilder& TGameBuilder::Opts(TOptRules opts) {
  FGame.FSetup = FGame.FSetup.WithOpts(opts);
  return *this;
}

TGameBuilder& TGameBuilder::Teams(bool teams) {
  FGame.FSetup = FGame.FSetup.WithTeams(teams);
  return *this;
}

TGameBuilder& TGameBuilder::Dealer(int32_t seat) {
  FGame.FDealer = seat;
  return *this;
}

TGameBuilder& TGameBuilder::Turn(int32_t seat) {
  FGame.FTurn = seat;
  return *this;
}

TGameBuilder& TGameBuilder::Over(bool over) {
  FGame.FOver = over;
  return *this;
}

TGameBuilder& TGameBuilder::Winner(int32_t seat) {
  FGame.FWinner = seat;
  return *this;
}

TGameBuilder& TGameBuilder::Await(bool await) {
  FGame.FAwait = await;
  return *this;
}

TGameBuilder& TGameBuilder::Penalty(int32_t seat) {
  FGame.FPenalty = seat;
  return *this;
}

TGameBuilder& TGameBuilder::SevenLeft(int32_t steps) {
  // For a record ValidRecord accepts, a value of 1 to 6 needs SevenCard to name a slot holding a
  // seven in the hand of the seat to move.
  FGame.FSevenLeft = steps;
  return *this;
}

TGameBuilder& TGameBuilder::SevenCard(int32_t slot) {
  FGame.FSevenCard = slot;
  return *this;
}

TGameBuilder& TGameBuilder::HeavenFrom(int32_t hole) {
  FGame.FHeavenFrom = hole;
  return *this;
}

TGameBuilder& TGameBuilder::RngState(int64_t state) {
  FGame.FRng.State = state;
  return *this;
}

TGameBuilder& TGameBuilder::Event(const TEvent& event) {
  FGame.AddEvent(event);
  return *this;
}

TGameBuilder& TGameBuilder::CheckWin() {
  // Judges the position as it stands now, so put the marbles first.
  FGame.CheckWin();
  return *this;
}
