// A game as plain values: what a saved game holds, and nothing the game
// derives from it (which marble sits on which hole, the events). The game
// hands out its record (TDravGame::ToRecord) and takes one back whole
// (TDravGame::Restore) once ValidRecord has passed it, so a reader of
// outside text only fills the fields and leaves every check to the engine.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "GameSetup.h"
#include "Rng.h"

struct TGameRecord {
  TGameSetup Setup;
  std::array<TMarble, MarbleCount> Marbles{};
  std::array<std::vector<int32_t>, SeatCount> Hands;
  std::vector<int32_t> Deck;  // the next card dealt is the last
  std::vector<int32_t> Discards;
  int32_t Dealer = 0;
  int32_t Turn = 0;
  int32_t DealIdx = 0;       // deals done in this cycle
  int32_t SevenLeft = 0;     // steps of a split seven still to play
  int32_t SevenCard = 0;     // the hand slot of that seven
  int32_t Penalty = -1;      // the seat a ten made discard
  bool Await = false;        // a discard is awaited from the seat to move
  int32_t HeavenFrom = -1;   // the shortcut the marble in heaven came from
  TRng Rng;                  // the generator of later shuffles
  int32_t Plays = 0;         // moves played, informational only
};

// Whether the record is a position a game could stand in: a playable table,
// marbles on real holes and never two on one, each card exactly once, the
// turn and dealer on active seats, and every counter in its range. A marble
// in heaven may carry any index (it is taken as 0).
bool ValidRecord(const TGameRecord& record);
