// Hand-made positions for tests and benchmarks. The builder writes a game's
// position directly, without the checks a saved game passes (cards may
// repeat or be missing, any seat may move), so that a test sets up just the
// corner of the rules it is about. Occupancy follows every marble put.
// Nothing in play uses it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "Drav.h"

class TGameBuilder {
public:
  explicit TGameBuilder(TDravGame& game) : FGame(game) {}

  TGameBuilder& Put(int32_t marble, TPlace place, int32_t index);
  TGameBuilder& AllInBreak();  // every marble back in its break slot
  TGameBuilder& Hand(int32_t seat, std::span<const int32_t> cards);
  TGameBuilder& Hand(int32_t seat, std::initializer_list<int32_t> cards) {
    return Hand(seat, std::span<const int32_t>(cards.begin(), cards.size()));
  }
  TGameBuilder& Deck(std::span<const int32_t> cards);  // the last is dealt first
  TGameBuilder& Discards(std::span<const int32_t> cards);
  TGameBuilder& Opts(TOptRules opts);
  TGameBuilder& Teams(bool teams);
  TGameBuilder& Dealer(int32_t seat);
  TGameBuilder& Turn(int32_t seat);
  TGameBuilder& Over(bool over);
  TGameBuilder& Winner(int32_t seat);
  TGameBuilder& Await(bool await);
  TGameBuilder& Penalty(int32_t seat);
  TGameBuilder& SevenLeft(int32_t steps);
  TGameBuilder& SevenCard(int32_t slot);
  TGameBuilder& HeavenFrom(int32_t hole);
  TGameBuilder& RngState(int64_t state);
  // Recorded as the game records its own: dropped when quiet or full.
  TGameBuilder& Event(const TEvent& event);
  // The game's own check for a winner, as after a move, on the position built.
  TGameBuilder& CheckWin();

private:
  TDravGame& FGame;
};
